// The main window on Windows: its panels and controls, the dialogs, help,
// and the handlers that hand each run to the run frame.
#include "app/window_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <htmlhelp.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "app/help_text.h"
#include "app/window_win32_ids.h"

namespace brivasto {
namespace {

// kTitle captions the message boxes; kCaption is the text on the main window's title bar.
constexpr wchar_t kTitle[] = L"Brivasto";
constexpr wchar_t kCaption[] = L"Exportar e importar datos entre Talvenor y SAGA";
constexpr wchar_t kDialogTitle[] = L"Seleccione Archivo XML obtenido de SAGA";
constexpr wchar_t kFormClass[] = L"BrivastoTMForm";
constexpr wchar_t kPanelClass[] = L"BrivastoDraw3D";
constexpr wchar_t kHelpClass[] = L"BrivastoAyuda";
constexpr wchar_t kHelpFile[] = L"SAGA.chm";
constexpr DWORD kHelpContext = 1;

// The window's own messages.
constexpr UINT kFormShow = WM_APP + 1;        // the window is up: a batch run starts
constexpr UINT kOnWindowThread = WM_APP + 2;  // lParam: a std::function<void()>* to call
constexpr UINT kRunEnded = WM_APP + 3;        // the run's thread has finished

// Packs the channels in the COLORREF layout 0x00BBGGRR, as RGB does: Colour(249, 211, 125) is
// 0x007DD3F9.
constexpr COLORREF Colour(unsigned red, unsigned green, unsigned blue) {
  return static_cast<COLORREF>(red | (green << 8) | (blue << 16));
}

// A panel's gradient, top to bottom through the middle colour.
struct PanelColours {
  COLORREF start;
  COLORREF middle;
  COLORREF end;
};
// Draw3D2 and Draw3D3 share kSidePanels, and Draw3D1 takes kBottomPanel. These objects are static,
// so the pointer that MakePanel stores stays valid for the panels' whole life.
constexpr PanelColours kSidePanels{Colour(249, 211, 125), Colour(255, 255, 255),
                                   Colour(255, 238, 221)};
constexpr PanelColours kBottomPanel{Colour(194, 205, 254), Colour(207, 242, 254),
                                    Colour(204, 216, 230)};

// Copies each UTF-16 unit into a wchar_t, which is 16 bits wide on Windows. The UTF-8 overload
// decodes first through FromUtf8.
std::wstring Wide(std::u16string_view text) { return {text.begin(), text.end()}; }
std::wstring Wide(std::string_view utf8) { return Wide(FromUtf8(utf8)); }

// The integer form of a resource name: the number sits in the low word of a pointer, as
// MAKEINTRESOURCEW builds it.
const wchar_t* ResourceName(int number) {
  return reinterpret_cast<const wchar_t*>(static_cast<ULONG_PTR>(static_cast<WORD>(number)));
}

HCURSOR SystemCursor(int number) { return LoadCursorW(nullptr, ResourceName(number)); }

// Lets FontPtr release its font with DeleteObject when it goes out of scope, so the window's fonts
// live exactly as long as the form.
struct GdiDelete {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
using FontPtr = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDelete>;

// A negative height asks for that character height in pixels: 8 points at 96 dpi gives -MulDiv(8,
// 96, 72) = -11. The face name is copied into the zeroed struct with room left for its terminator.
FontPtr MakeFont(const wchar_t* face, int points, int dpi, bool bold) {
  LOGFONTW font{};
  font.lfHeight = -MulDiv(points, dpi, 72);
  font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  wcsncpy(font.lfFaceName, face, LF_FACESIZE - 1);
  return FontPtr(CreateFontIndirectW(&font));
}

// Blends each channel linearly: step 0 gives from, and a step equal to steps gives to. Blending
// 249 into 255 at step 42 of 84 gives 249 + 6 * 42 / 84 = 252. A step count of zero is taken as
// one so that the division stays defined.
COLORREF Between(COLORREF from, COLORREF to, int step, int steps) {
  const auto mix = [&](unsigned shift) {
    const int a = static_cast<int>((from >> shift) & 0xFF);
    const int b = static_cast<int>((to >> shift) & 0xFF);
    return static_cast<unsigned>(a + (b - a) * step / (steps > 0 ? steps : 1));
  };
  return Colour(mix(0), mix(8), mix(16));
}

// Draw3D1, Draw3D2, Draw3D3: a vertical gradient through three colours with
// a raised edge. What happens on them (the buttons, the labels' colours) is
// the main window's business.
LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Reporting the background as erased leaves the panel untouched until WM_PAINT, which fills
    // every row itself.
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(panel, &paint);
      RECT area;
      GetClientRect(panel, &area);
      const auto* colours =
          reinterpret_cast<const PanelColours*>(GetWindowLongPtrW(panel, GWLP_USERDATA));
      const int height = area.bottom;
      const int half = height / 2;
      // The upper rows blend start into middle over half rows. The lower rows blend middle into
      // end over height - 1 - half rows, so the last row is exactly end. With a height of 169,
      // half is 84: row 0 is start, row 84 is middle and row 168 is end.
      for (int y = 0; y < height; ++y) {
        const COLORREF colour =
            y < half ? Between(colours->start, colours->middle, y, half)
                     : Between(colours->middle, colours->end, y - half, height - 1 - half);
        SetDCBrushColor(dc, colour);
        const RECT row{0, y, area.right, y + 1};
        FillRect(dc, &row, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
      }
      DrawEdge(dc, &area, BDR_RAISEDINNER, BF_RECT);
      EndPaint(panel, &paint);
      return 0;
    }
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // Child controls notify their parent, which here is the panel. These messages are passed on
      // to the top-level window, so that TMForm::Handle answers the clicks, draws the owner-drawn
      // buttons and colours the labels.
      return SendMessageW(GetAncestor(panel, GA_ROOT), message, wParam, lParam);
    default:
      return DefWindowProcW(panel, message, wParam, lParam);
  }
}

// The glyphs of the bitmap buttons, drawn to the button's scale in `box`.
void DrawCheckMark(HDC dc, const RECT& box, bool enabled) {
  // Points are given on a 16-by-16 grid scaled to the box's width, so in a 16-pixel box each unit
  // is one pixel. The pen grows with the side (side / 6 + 1, which is 3 pixels at 16), and a
  // disabled button gets a grey glyph.
  const int side = box.right - box.left;
  const auto at = [&](int x, int y) {
    return POINT{box.left + x * side / 16, box.top + y * side / 16};
  };
  const POINT tick[] = {at(2, 8), at(6, 12), at(14, 3)};
  HPEN pen = CreatePen(PS_SOLID, side / 6 + 1, enabled ? Colour(0, 128, 0) : Colour(160, 160, 160));
  HGDIOBJ old = SelectObject(dc, pen);
  Polyline(dc, tick, 3);
  // The previous pen is put back before the new one is deleted, because a pen must not be deleted
  // while it is still selected into a device context.
  SelectObject(dc, old);
  DeleteObject(pen);
}

void DrawDoor(HDC dc, const RECT& box, bool enabled) {
  const int side = box.right - box.left;
  const auto at = [&](int x, int y) {
    return POINT{box.left + x * side / 16, box.top + y * side / 16};
  };
  // The frame, and the door swung open towards the viewer.
  HPEN pen = CreatePen(PS_SOLID, 1, enabled ? Colour(0, 0, 0) : Colour(160, 160, 160));
  HBRUSH leaf = CreateSolidBrush(enabled ? Colour(128, 128, 0) : Colour(200, 200, 200));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The frame rectangle is drawn with the null brush, so it is an outline only. The leaf brush
  // then fills the door polygon, which is drawn over the frame.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, box.left + side / 4, box.top + side / 16, box.left + side * 15 / 16,
            box.top + side * 15 / 16);
  SelectObject(dc, leaf);
  const POINT door[] = {at(4, 1), at(10, 3), at(10, 16), at(4, 14)};
  Polygon(dc, door, 4);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(leaf);
  DeleteObject(pen);
}

// The text a control shows.
std::wstring ControlText(HWND control) {
  // Sized as in the window log: room for the terminator, then cut to the count actually copied.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The result box of a completed run: the message, the line on its
// warnings, and the summary shown on request in a scrolling area.
struct ResultBox {
  std::wstring text;
  std::wstring notice;
  std::wstring detail;
  // The frame's height at WM_INITDIALOG, before any expansion; collapsing the box returns it to
  // this height.
  int collapsedHeight = 0;
  bool expanded = false;
};

INT_PTR CALLBACK ResultProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Until WM_INITDIALOG stores the pointer, the user data is zero and box is null.
  auto* box = reinterpret_cast<ResultBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      box = reinterpret_cast<ResultBox*>(lParam);
      SetDlgItemTextW(dialog, IDC_RESULT_TEXT, box->text.c_str());
      SetDlgItemTextW(dialog, IDC_RESULT_NOTICE, box->notice.c_str());
      SetDlgItemTextW(dialog, IDC_RESULT_DETAILS, box->detail.c_str());
      // Without a summary the "more" button is hidden, so the box cannot be expanded.
      if (box->detail.empty()) ShowWindow(GetDlgItem(dialog, IDC_RESULT_MORE), SW_HIDE);
      RECT frame;
      GetWindowRect(dialog, &frame);
      box->collapsedHeight = frame.bottom - frame.top;
      Win32WindowLog::Name(dialog, L"MessageBox");
      // The program's icon on the box, and the focus on "Aceptar".
      if (HWND owner = GetWindow(dialog, GW_OWNER)) {
        SendMessageW(dialog, WM_SETICON, ICON_SMALL,
                     static_cast<LPARAM>(GetClassLongPtrW(owner, GCLP_HICONSM)));
      }
      SetFocus(GetDlgItem(dialog, IDOK));
      // FALSE tells the dialog manager that the focus was set here and must not be moved to the
      // first control.
      return FALSE;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDOK:
        case IDCANCEL:
          // Escape and the close box end the dialog just as Aceptar does; the result is not used.
          EndDialog(dialog, IDOK);
          return TRUE;
        case IDC_RESULT_MORE: {
          box->expanded = !box->expanded;
          HWND details = GetDlgItem(dialog, IDC_RESULT_DETAILS);
          // The details area adds 156 dialog units of height, which MapDialogRect turns into
          // pixels for the dialog's font. The width and the top-left corner stay as they are.
          RECT extra{0, 0, 0, 156};
          MapDialogRect(dialog, &extra);
          RECT frame;
          GetWindowRect(dialog, &frame);
          SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left,
                       box->collapsedHeight + (box->expanded ? extra.bottom : 0),
                       SWP_NOMOVE | SWP_NOZORDER);
          ShowWindow(details, box->expanded ? SW_SHOW : SW_HIDE);
          SetDlgItemTextW(dialog, IDC_RESULT_MORE,
                          box->expanded ? L"Ocultar los detalles..." : L"Mostrar los detalles...");
          return TRUE;
        }
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// The help viewer's entry point, loaded when first needed: a system without
// it gets the built-in manual.
using HtmlHelpFunction = HWND(WINAPI*)(HWND, LPCWSTR, UINT, DWORD_PTR);

HtmlHelpFunction HelpViewer() {
  // Loaded on the first call, and the same value is returned on every later call. A null result,
  // from a missing library or a missing entry point, makes ShowHelp fall back to the built-in help
  // window.
  static const HtmlHelpFunction viewer = [] {
    HMODULE library = LoadLibraryW(L"hhctrl.ocx");
    if (library == nullptr) return HtmlHelpFunction{};
    const FARPROC entry = GetProcAddress(library, "HtmlHelpW");
    return reinterpret_cast<HtmlHelpFunction>(reinterpret_cast<void (*)()>(entry));
  }();
  return viewer;
}

// FormProc routes the window's messages into Handle, each run works on runThread_ through the run
// frame, and the frame's prompts come back through FormPrompter.
class TMForm {
 public:
  TMForm(HINSTANCE instance, Win32FormSetup setup);
  ~TMForm();
  TMForm(const TMForm&) = delete;
  TMForm& operator=(const TMForm&) = delete;

  int Run();

 private:
  class FormPrompter;

  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK HelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  bool TakeKey(const MSG& message);
  // Converts a length given at 96 dpi to the screen's resolution: at 120 dpi, 632 becomes 790.
  int Scaled(int pixels) const { return MulDiv(pixels, dpi_, 96); }
  HWND MakeControl(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id,
                   RECT place, HFONT font, const wchar_t* name);
  HWND MakePanel(const PanelColours& colours, RECT place, const wchar_t* name);
  void CreateComponents();
  void DrawButton(const DRAWITEMSTRUCT& item);
  // Calls `work` on the window's thread and waits for it.
  void OnWindowThread(const std::function<void()>& work);

  // The entry points.
  void FormCreate();
  void FormShow();
  void FormClose();
  void BExportarClick() { RunTransfer(Direction::kExport); }
  void BImportarClick() { RunTransfer(Direction::kImport); }
  void Button1Click() { ShowHelp(HH_DISPLAY_INDEX, 0); }

  void RunTransfer(Direction direction);
  void RunEnded();
  void ShowError(const std::wstring& text, const std::wstring& reason);
  std::optional<std::filesystem::path> ChooseSagaFile();
  void ShowResult(ResultBox box);
  void SetBusy(bool busy);
  void ShowHelp(UINT command, DWORD_PTR data);
  void ShowOwnHelp();

  HINSTANCE instance_;
  Win32FormSetup setup_;
  std::unique_ptr<FormPrompter> prompter_;
  std::optional<RunFrame> frame_;
  // The thread that created the window. OnWindowThread compares against it to choose between
  // calling the work directly and sending a message.
  DWORD windowThread_;
  int dpi_ = 96;
  FontPtr windowFont_;
  FontPtr headingFont_;
  FontPtr versionFont_;
  FontPtr helpFont_;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  // Set through the prompter. While it is true, WM_SETCURSOR shows the hourglass over the window.
  bool busy_ = false;
  // True from RunTransfer until RunEnded has joined the thread; while it is true, a second run and
  // WM_CLOSE are both refused.
  bool running_ = false;
  bool statusWritten_ = true;
  std::thread runThread_;
  // outcome_ and runError_ are written by the run's thread and read in RunEnded only after the
  // join, so the two threads never use them at the same time.
  RunOutcome outcome_;
  std::wstring runError_;
  // The control that gets the focus back when the window is activated again; it starts at BClose.
  HWND lastFocus_ = nullptr;

  // The components, in the order the window creates them.
  HWND MForm_ = nullptr;
  HWND Draw3D1_ = nullptr;
  HWND Draw3D2_ = nullptr;
  HWND BExportar_ = nullptr;
  HWND BClose_ = nullptr;
  HWND Label3_ = nullptr;
  HWND Draw3D3_ = nullptr;
  HWND Label4_ = nullptr;
  HWND BImportar_ = nullptr;
  HWND Label1_ = nullptr;
  HWND Button1_ = nullptr;
  HWND helpWindow_ = nullptr;
};

// The frame's view of the window. The frame calls it on the run's thread;
// every call is carried out on the window's thread, which owns the dialogs.
class TMForm::FormPrompter final : public Prompter {
 public:
  explicit FormPrompter(TMForm& form) : form_(form) {}

  // SendMessageW in OnWindowThread keeps the run's thread waiting until the lambda returns, so
  // capturing chosen and the arguments by reference holds for the whole call.
  std::optional<std::filesystem::path> ChooseSagaFile() override {
    std::optional<std::filesystem::path> chosen;
    form_.OnWindowThread([&] { chosen = form_.ChooseSagaFile(); });
    return chosen;
  }
  void ShowMessage(std::u16string_view text) override {
    form_.OnWindowThread([&] {
      // Tells the window log to name the system message box.
      Win32WindowLog::NameDialogs(L"MessageBox");
      MessageBoxW(form_.MForm_, Wide(text).c_str(), kTitle, MB_OK);
    });
  }
  void ShowMessageWithDetail(std::u16string_view text, std::u16string_view notice,
                             std::u16string_view detail) override {
    ResultBox box{Wide(text), Wide(notice), Wide(detail)};
    // The edit control ends its lines at CRLF.
    for (std::size_t at = box.detail.find(L'\n'); at != std::wstring::npos;
         at = box.detail.find(L'\n', at + 2)) {
      box.detail.insert(at, 1, L'\r');
    }
    // The box is moved into ShowResult on the window thread, and the run's thread waits until the
    // modal dialog closes.
    form_.OnWindowThread([&] { form_.ShowResult(std::move(box)); });
  }
  void ShowError(std::u16string_view text) override {
    form_.OnWindowThread([&] { form_.ShowError(Wide(text), {}); });
  }
  void SetBusy(bool busy) override {
    form_.OnWindowThread([&] { form_.SetBusy(busy); });
  }

 private:
  TMForm& form_;
};

// Sets up everything before the message loop runs: the prompter, the fonts and icons at the
// screen's dpi, the three window classes and the main window. The main window's WM_CREATE builds
// the controls and the run frame before CreateWindowExW returns.
TMForm::TMForm(HINSTANCE instance, Win32FormSetup setup)
    : instance_(instance), setup_(std::move(setup)), windowThread_(GetCurrentThreadId()) {
  prompter_ = std::make_unique<FormPrompter>(*this);
  HDC screen = GetDC(nullptr);
  // The screen's LOGPIXELSY sets the scale for every Scaled call and for the fonts.
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  windowFont_ = MakeFont(L"MS Sans Serif", 8, dpi_, false);
  headingFont_ = MakeFont(L"Arial", 12, dpi_, true);
  versionFont_ = MakeFont(L"MS Sans Serif", 8, dpi_, true);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // If the metrics cannot be read, helpFont_ stays empty and the help window uses the window font.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    helpFont_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
  }
  // The same icon resource at the large and the small system sizes. Both are set on the window
  // class and destroyed in the destructor.
  icon_ = static_cast<HICON>(LoadImageW(instance_, ResourceName(IDI_BRIVASTO), IMAGE_ICON,
                                        GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON),
                                        LR_DEFAULTCOLOR));
  smallIcon_ = static_cast<HICON>(LoadImageW(instance_, ResourceName(IDI_BRIVASTO), IMAGE_ICON,
                                             GetSystemMetrics(SM_CXSMICON),
                                             GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));

  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProc;
  form.hInstance = instance_;
  form.hIcon = icon_;
  form.hIconSm = smallIcon_;
  form.hCursor = SystemCursor(32512);  // the arrow
  form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  form.lpszClassName = kFormClass;
  RegisterClassExW(&form);

  WNDCLASSEXW panel{};
  panel.cbSize = sizeof panel;
  panel.lpfnWndProc = PanelProc;
  panel.hInstance = instance_;
  panel.hCursor = form.hCursor;
  panel.lpszClassName = kPanelClass;
  RegisterClassExW(&panel);

  // The help window's class is a copy of the form's, so it shares the icon, cursor and background
  // and differs only in its procedure and name.
  WNDCLASSEXW help = form;
  help.lpfnWndProc = HelpProc;
  help.lpszClassName = kHelpClass;
  RegisterClassExW(&help);

  // A fixed-size dialog without minimise and maximise boxes, centred on the
  // screen's work area, its client area 632 × 266 at 96 dots per inch.
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  const DWORD extendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;
  RECT frame{0, 0, Scaled(632), Scaled(266)};
  AdjustWindowRectEx(&frame, style, FALSE, extendedStyle);
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  // this travels in lpCreateParams to FormProc, which stores it at WM_NCCREATE. If creation fails,
  // MForm_ stays null and Run returns 1.
  CreateWindowExW(extendedStyle, kFormClass, kCaption, style,
                  work.left + (work.right - work.left - width) / 2,
                  work.top + (work.bottom - work.top - height) / 2, width, height, nullptr, nullptr,
                  instance_, this);
}

TMForm::~TMForm() {
  // The join is needed here, because destroying a std::thread that is still joinable ends the
  // program.
  if (runThread_.joinable()) runThread_.join();
  if (icon_ != nullptr) DestroyIcon(icon_);
  if (smallIcon_ != nullptr) DestroyIcon(smallIcon_);
}

HWND TMForm::MakeControl(HWND parent, const wchar_t* kind, const wchar_t* text, DWORD style, int id,
                         RECT place, HFONT font, const wchar_t* name) {
  // place.right and place.bottom are the width and height, as CreateWindowExW takes them, and all
  // four values are scaled from 96 dpi.
  HWND control =
      CreateWindowExW(0, kind, text, WS_CHILD | WS_VISIBLE | style, Scaled(place.left),
                      Scaled(place.top), Scaled(place.right), Scaled(place.bottom), parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance_, nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  // Name does nothing when no window log is installed.
  Win32WindowLog::Name(control, name);
  return control;
}

HWND TMForm::MakePanel(const PanelColours& colours, RECT place, const wchar_t* name) {
  HWND panel = CreateWindowExW(WS_EX_CONTROLPARENT, kPanelClass, L"", WS_CHILD | WS_VISIBLE,
                               Scaled(place.left), Scaled(place.top), Scaled(place.right),
                               Scaled(place.bottom), MForm_, nullptr, instance_, nullptr);
  // The panel procedure reads the colours through this pointer on every paint, so they must
  // outlive the panel.
  SetWindowLongPtrW(panel, GWLP_USERDATA,
                    reinterpret_cast<LONG_PTR>(const_cast<PanelColours*>(&colours)));
  Win32WindowLog::Name(panel, name);
  return panel;
}

void TMForm::CreateComponents() {
  // Runs inside WM_CREATE; MForm_ was already set at WM_NCCREATE.
  Win32WindowLog::Name(MForm_, L"MForm");
  HFONT font = windowFont_.get();
  constexpr DWORD kBitmapButton = BS_OWNERDRAW | WS_TABSTOP;
  constexpr DWORD kLabel = SS_LEFT | SS_NOPREFIX;
  // Places are left, top, width, height in pixels at 96 dots per inch, on
  // the panel that holds the control. Children take the tab order of their
  // creation: Draw3D1 (BClose, Button1), Draw3D2, Draw3D3.
  Draw3D1_ = MakePanel(kBottomPanel, {0, 168, 633, 97}, L"Draw3D1");
  Draw3D2_ = MakePanel(kSidePanels, {0, -1, 315, 169}, L"Draw3D2");
  BExportar_ = MakeControl(Draw3D2_, L"BUTTON", L"OK", kBitmapButton, IDC_BEXPORTAR,
                           {96, 120, 89, 25}, font, L"BExportar");
  // The & makes Alt+S the accelerator. The owner-drawn button shows its underline unless keyboard
  // cues are hidden.
  BClose_ = MakeControl(Draw3D1_, L"BUTTON", L"&Salir", kBitmapButton, IDC_BCLOSE,
                        {256, 32, 89, 25}, font, L"BClose");
  Label3_ = MakeControl(Draw3D2_, L"STATIC", L"Transformar datos desde SAGA hacia Talvenor ",
                        kLabel, IDC_LABEL3, {24, 24, 265, 57}, headingFont_.get(), L"Label3");
  Draw3D3_ = MakePanel(kSidePanels, {316, 0, 317, 169}, L"Draw3D3");
  Label4_ = MakeControl(Draw3D3_, L"STATIC", L"Transformar datos desde Talvenor hacia SAGA", kLabel,
                        IDC_LABEL4, {8, 24, 305, 57}, headingFont_.get(), L"Label4");
  BImportar_ = MakeControl(Draw3D3_, L"BUTTON", L"OK", kBitmapButton, IDC_BIMPORTAR,
                           {96, 120, 89, 25}, font, L"BImportar");
  Label1_ = MakeControl(Draw3D1_, L"STATIC", L"Selvadin para VX19 V-1.0", kLabel, IDC_LABEL1,
                        {8, 72, 213, 13}, versionFont_.get(), L"Label1");
  Button1_ = MakeControl(Draw3D1_, L"BUTTON", L"F1 AYUDA", BS_PUSHBUTTON | WS_TABSTOP, IDC_BUTTON1,
                         {265, 67, 75, 18}, font, L"Button1");
  // BClose before Button1 inside Draw3D1, which comes first.
  SetWindowPos(Button1_, BClose_, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Help context 1 on the window, the panels and the buttons.
  for (HWND helped :
       {MForm_, Draw3D1_, Draw3D2_, Draw3D3_, BExportar_, BImportar_, BClose_, Button1_}) {
    // The id travels in WM_HELP, which Handle answers with topic kHelpContext.
    SetWindowContextHelpId(helped, kHelpContext);
  }
  // The first activation after creation gives the focus to Salir.
  lastFocus_ = BClose_;
}

void TMForm::DrawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  RECT area = item.rcItem;
  const bool pushed = (item.itemState & ODS_SELECTED) != 0;
  const bool enabled = (item.itemState & ODS_DISABLED) == 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  // The focused button, the one Enter presses, has a dark outline.
  if (focused) {
    FrameRect(dc, &area, GetSysColorBrush(COLOR_WINDOWFRAME));
    InflateRect(&area, -1, -1);
  }
  // Draws the standard push-button face, sunken while the button is pressed.
  DrawFrameControl(dc, &area, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0u));

  const std::wstring text = ControlText(item.hwndItem);
  HGDIOBJ oldFont = SelectObject(dc, windowFont_.get());
  RECT measured{0, 0, 0, 0};
  // DT_CALCRECT only measures the text, so measured.right becomes its width.
  DrawTextW(dc, text.c_str(), -1, &measured, DT_CALCRECT | DT_SINGLELINE);
  const int glyph = Scaled(16);
  const int gap = Scaled(4);
  const int shift = pushed ? 1 : 0;
  // The glyph, the gap and the text are centred as one block, and pressing shifts the block one
  // pixel right and down. At 96 dpi, an 89-pixel button with a text 15 pixels wide gives left =
  // (89 - 16 - 4 - 15) / 2 = 27 from the button's edge.
  const int left = area.left + (area.right - area.left - glyph - gap - measured.right) / 2 + shift;
  const int middle = (area.top + area.bottom) / 2 + shift;
  const RECT glyphBox{left, middle - glyph / 2, left + glyph, middle - glyph / 2 + glyph};
  // Only Salir gets the door; both run buttons get the check mark.
  if (item.CtlID == IDC_BCLOSE) {
    DrawDoor(dc, glyphBox, enabled);
  } else {
    DrawCheckMark(dc, glyphBox, enabled);
  }
  RECT textBox{left + glyph + gap, area.top + shift, area.right, area.bottom + shift};
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  // The & underline is hidden while Windows hides keyboard cues.
  const UINT hidePrefix = (item.itemState & ODS_NOACCEL) != 0 ? DT_HIDEPREFIX : 0u;
  DrawTextW(dc, text.c_str(), -1, &textBox, DT_SINGLELINE | DT_VCENTER | DT_LEFT | hidePrefix);
  SelectObject(dc, oldFont);
  // The dotted focus rectangle, inset by 4 scaled pixels, follows the same keyboard-cue setting.
  if (focused && (item.itemState & ODS_NOFOCUSRECT) == 0) {
    RECT focus = area;
    InflateRect(&focus, -Scaled(4), -Scaled(4));
    DrawFocusRect(dc, &focus);
  }
}

void TMForm::OnWindowThread(const std::function<void()>& work) {
  if (GetCurrentThreadId() == windowThread_) {
    work();
    return;
  }
  // From another thread, SendMessageW waits until the window procedure has called the function, so
  // passing the address of the caller's std::function holds. This needs the window thread to be
  // pumping messages, which the main loop and each modal loop do.
  SendMessageW(MForm_, kOnWindowThread, 0, reinterpret_cast<LPARAM>(&work));
}

LRESULT CALLBACK TMForm::FormProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE is the first message that carries the create parameters. Any message before it
  // goes to DefWindowProcW, because no form is stored yet.
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TMForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    form->MForm_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TMForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (form == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return form->Handle(message, wParam, lParam);
}

LRESULT TMForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateComponents();
      FormCreate();
      return 0;
    case WM_COMMAND:
      // Only clicks count; other notifications go to DefWindowProcW.
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (LOWORD(wParam)) {
        case IDC_BEXPORTAR:
          BExportarClick();
          return 0;
        case IDC_BIMPORTAR:
          BImportarClick();
          return 0;
        case IDC_BCLOSE:
          // Salir closes through WM_CLOSE, so it meets the same running check and FormClose as the
          // close box on the title bar.
          PostMessageW(MForm_, WM_CLOSE, 0, 0);
          return 0;
        case IDC_BUTTON1:
          Button1Click();
          return 0;
        default:
          break;
      }
      break;
    case WM_DRAWITEM:
      // Only the three bitmap buttons are owner-drawn, and their panels forward WM_DRAWITEM here.
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      // The labels are transparent over their panel's gradient.
      HDC dc = reinterpret_cast<HDC>(wParam);
      SetBkMode(dc, TRANSPARENT);
      const bool version = reinterpret_cast<HWND>(lParam) == Label1_;
      // Label1 is drawn in red; the other labels take the window text colour.
      SetTextColor(dc, version ? Colour(255, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
      // With the null brush nothing is painted behind the text, so the gradient shows through.
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    }
    case WM_CTLCOLORBTN:
      return reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
    case WM_SETCURSOR:
      if (busy_) {
        SetCursor(SystemCursor(32514));  // the hourglass
        return TRUE;
      }
      break;
    case WM_ACTIVATE:
      // As a dialog does: the control that had the focus gets it back.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        // Only a control of this window is remembered, so the focus is never sent back into
        // another window.
        if (focus != nullptr && IsChild(MForm_, focus)) lastFocus_ = focus;
      } else if (lastFocus_ != nullptr) {
        SetFocus(lastFocus_);
      }
      // Returning without DefWindowProcW keeps the default handling from moving the focus to the
      // window itself.
      return 0;
    case WM_HELP:
      ShowHelp(HH_HELP_CONTEXT, kHelpContext);
      return TRUE;
    case kFormShow:
      FormShow();
      return 0;
    case kOnWindowThread:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return 0;
    case kRunEnded:
      RunEnded();
      return 0;
    case WM_CLOSE:
      // A close asked for while a run works waits: the run ends first, and
      // closes the window itself in batch mode.
      if (running_) return 0;
      FormClose();
      // The built-in help window is closed together with the main one; its WM_DESTROY clears
      // helpWindow_.
      if (helpWindow_ != nullptr) DestroyWindow(helpWindow_);
      DestroyWindow(MForm_);
      return 0;
    case WM_DESTROY:
      // Ends the message loop in Run.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(MForm_, message, wParam, lParam);
}

bool TMForm::TakeKey(const MSG& message) {
  // Keys are looked at before dialog navigation, and a true result swallows the message.
  if (message.message != WM_KEYDOWN) return false;
  const bool inForm = message.hwnd == MForm_ || IsChild(MForm_, message.hwnd);
  // F1 anywhere in the window: help topic 1.
  if (message.wParam == VK_F1 && inForm) {
    ShowHelp(HH_HELP_CONTEXT, kHelpContext);
    return true;
  }
  // Enter presses the focused button, as the space bar does.
  if (message.wParam == VK_RETURN && inForm) {
    // Enter on any other control is left to IsDialogMessageW. A disabled button still swallows
    // Enter, but is not clicked.
    for (HWND button : {BExportar_, BImportar_, BClose_, Button1_}) {
      if (message.hwnd == button) {
        if (IsWindowEnabled(button)) SendMessageW(button, BM_CLICK, 0, 0);
        return true;
      }
    }
  }
  return false;
}

int TMForm::Run() {
  // A null MForm_ means CreateWindowExW failed in the constructor.
  if (MForm_ == nullptr) return 1;
  ShowWindow(MForm_, SW_SHOWNORMAL);
  UpdateWindow(MForm_);
  SetFocus(BClose_);
  // The batch run starts once the window is up, so that its dialogs have
  // the window beneath them.
  PostMessageW(MForm_, kFormShow, 0, 0);
  MSG message;
  // GetMessageW returns 0 on WM_QUIT and -1 on an error, and both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TakeKey(message)) continue;
    // The help window is checked first, so Tab and Enter work inside it while it has the focus.
    if (helpWindow_ != nullptr && IsDialogMessageW(helpWindow_, &message)) continue;
    if (IsDialogMessageW(MForm_, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The exit status is 1 only when FormClose could not write the status file.
  return statusWritten_ ? 0 : 1;
}

void TMForm::FormCreate() {
  // Made during WM_CREATE, after the controls, from the prompter, the run context and the batch
  // mode taken from the parameters.
  frame_.emplace(*prompter_, setup_.context, BatchModeFor(setup_.parameters));
}

void TMForm::FormShow() {
  // At most one direction runs: the first parameter names one word.
  const std::optional<Direction> direction = BatchDirectionFor(setup_.parameters);
  // Without a batch direction nothing starts, and the window waits for the user.
  if (direction == Direction::kImport) BImportarClick();
  if (direction == Direction::kExport) BExportarClick();
}

void TMForm::FormClose() {
  // Only batch mode writes the status file; an interactive close does nothing here.
  if (frame_->BatchMode() != kBatchMode) return;
  try {
    WriteStatusForTalvenor(setup_.programDirectory, frame_->TransferStatus(),
                           SystemTalvenorFolders());
  } catch (const std::exception& error) {
    // The close goes on: Talvenor is better served by a closed window than
    // by one that cannot be closed. The exit status tells it that the file
    // holds no news.
    statusWritten_ = false;
    // Only a StatusFileError carries a reason line; any other exception shows its message alone.
    const auto* statusError = dynamic_cast<const StatusFileError*>(&error);
    ShowError(Wide(std::string_view(error.what())),
              statusError != nullptr ? Wide(statusError->Reason()) : std::wstring());
  }
}

void TMForm::RunTransfer(Direction direction) {
  // A click during a run is ignored: the buttons stay enabled but do nothing.
  if (running_) return;
  running_ = true;
  // Cleared so that RunEnded shows only this run's error.
  runError_.clear();
  // The run works on a thread of its own, so that the window goes on
  // painting (and is not taken for a hung one) while a large school's
  // tables are written. Its questions come back here through the prompter;
  // the buttons and the close wait until it ends.
  runThread_ = std::thread([this, direction] {
    try {
      outcome_ = frame_->Run(direction);
    } catch (const std::exception& error) {
      runError_ = Wide(std::string_view(error.what()));
    } catch (...) {
      runError_ = L"La transferencia se ha detenido por un error inesperado.";
    }
    // This is the thread's last act, so the join in RunEnded on the window thread does not wait
    // long.
    PostMessageW(MForm_, kRunEnded, 0, 0);
  });
}

void TMForm::RunEnded() {
  runThread_.join();
  running_ = false;
  // After a failed run the buttons stay as they were and the window stays open, in batch mode too.
  if (!runError_.empty()) {
    ShowError(runError_, {});
    return;
  }
  if (outcome_.disableRunButtons) {
    EnableWindow(BExportar_, FALSE);
    EnableWindow(BImportar_, FALSE);
    // Disabling the buttons can leave the focus nowhere or on a disabled button, so it moves to
    // Salir.
    if (GetFocus() == nullptr || !IsWindowEnabled(GetFocus())) SetFocus(BClose_);
  }
  // running_ is already false, so this WM_CLOSE goes through to FormClose.
  if (outcome_.closeWindow) PostMessageW(MForm_, WM_CLOSE, 0, 0);
}

void TMForm::ShowError(const std::wstring& text, const std::wstring& reason) {
  Win32WindowLog::NameDialogs(L"ErrorBox");
  // With a reason, the box shows the text, a blank line, and then the reason.
  const std::wstring shown = reason.empty() ? text : text + L"\n\n" + reason;
  MessageBoxW(MForm_, shown.c_str(), kTitle, MB_OK | MB_ICONERROR);
}

std::optional<std::filesystem::path> TMForm::ChooseSagaFile() {
  std::wstring chosen(32768, L'\0');  // room for a long path
  const std::wstring folder = SagaFolder(setup_.context).wstring();
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = MForm_;
  // Pairs of display text and pattern, ended by an empty string; the literal's own terminator adds
  // the second null.
  dialog.lpstrFilter = L"*.xml\0*.xml\0";
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = chosen.data();
  dialog.nMaxFile = static_cast<DWORD>(chosen.size());
  dialog.lpstrInitialDir = folder.c_str();
  dialog.lpstrTitle = kDialogTitle;
  dialog.lpstrDefExt = L"xml";
  // The run itself tells a missing file, so any name may be typed.
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
  Win32WindowLog::NameDialogs(L"OpenDialogXML");
  // Cancel and a failure of the dialog both give nullopt.
  if (!GetOpenFileNameW(&dialog)) return std::nullopt;
  // Cut at the first null, so the path holds only the chosen name.
  chosen.resize(wcslen(chosen.c_str()));
  return std::filesystem::path(chosen);
}

void TMForm::ShowResult(ResultBox box) {
  Win32WindowLog::NameDialogs(L"MessageBox");
  // box lives in this stack frame until the modal dialog returns, so ResultProc may keep its
  // address.
  DialogBoxParamW(instance_, ResourceName(IDD_RESULT), MForm_, ResultProc,
                  reinterpret_cast<LPARAM>(&box));
}

void TMForm::SetBusy(bool busy) {
  busy_ = busy;
  POINT pointer;
  GetCursorPos(&pointer);
  HWND under = WindowFromPoint(pointer);
  // The cursor would otherwise change only at the next WM_SETCURSOR, on a mouse move. Setting it
  // here shows it at once when the pointer is over the window.
  if (under == MForm_ || IsChild(MForm_, under)) {
    SetCursor(busy ? SystemCursor(32514) : SystemCursor(32512));
  }
}

void TMForm::ShowHelp(UINT command, DWORD_PTR data) {
  const std::filesystem::path helpFile = setup_.programDirectory / kHelpFile;
  std::error_code error;
  // A missing file, an error while checking for it, or no viewer all lead to the built-in help.
  if (std::filesystem::is_regular_file(helpFile, error)) {
    if (const HtmlHelpFunction viewer = HelpViewer()) {
      const std::wstring file = helpFile.wstring();
      // The viewer returns the window it opened, or null when it could not open one.
      if (viewer(MForm_, file.c_str(), command, data) != nullptr) return;
      // A help file that maps no topic to the context opens at its first page.
      if (command == HH_HELP_CONTEXT &&
          viewer(MForm_, file.c_str(), HH_DISPLAY_TOPIC, 0) != nullptr) {
        return;
      }
    }
  }
  ShowOwnHelp();
}

LRESULT CALLBACK TMForm::HelpProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE: {
      const int width = LOWORD(lParam);
      const int height = HIWORD(lParam);
      HWND close = GetDlgItem(window, IDCANCEL);
      RECT button;
      GetWindowRect(close, &button);
      const int buttonWidth = button.right - button.left;
      const int buttonHeight = button.bottom - button.top;
      // The margin is half the button's height, so a 26-pixel button gives 13 pixels. The text
      // fills the space above the button, and the button sits in the bottom-right corner.
      const int margin = buttonHeight / 2;
      MoveWindow(GetDlgItem(window, IDC_HELP_TEXT), margin, margin, width - 2 * margin,
                 height - 3 * margin - buttonHeight, TRUE);
      MoveWindow(close, width - margin - buttonWidth, height - margin - buttonHeight, buttonWidth,
                 buttonHeight, TRUE);
      return 0;
    }
    case WM_COMMAND:
      // Cerrar and Escape both send IDCANCEL, which destroys the window; the next ShowOwnHelp
      // makes it again.
      if (LOWORD(wParam) == IDCANCEL) DestroyWindow(window);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY: {
      // The pointer is stored only after CreateWindowExW returns, so a destroy before that finds
      // none.
      auto* form = reinterpret_cast<TMForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (form != nullptr) form->helpWindow_ = nullptr;
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void TMForm::ShowOwnHelp() {
  // The help window is made once and reused while it exists; a later request only brings it
  // forward.
  if (helpWindow_ == nullptr) {
    helpWindow_ = CreateWindowExW(WS_EX_CONTROLPARENT, kHelpClass, L"Ayuda de Brivasto",
                                  WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, Scaled(720),
                                  Scaled(600), MForm_, nullptr, instance_, nullptr);
    if (helpWindow_ == nullptr) return;
    SetWindowLongPtrW(helpWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    Win32WindowLog::Name(helpWindow_, L"HelpWindow");
    HFONT font = helpFont_ != nullptr ? helpFont_.get() : windowFont_.get();
    const std::wstring manual = ManualText();
    // The edit control's place is a placeholder; the WM_SIZE sent below lays out both controls.
    MakeControl(helpWindow_, L"EDIT", manual.c_str(),
                WS_BORDER | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_TABSTOP,
                IDC_HELP_TEXT, {0, 0, 10, 10}, font, L"HelpText");
    HWND close = MakeControl(helpWindow_, L"BUTTON", L"Cerrar", BS_DEFPUSHBUTTON | WS_TABSTOP,
                             IDCANCEL, {0, 0, 88, 26}, font, L"HelpClose");
    RECT client;
    GetClientRect(helpWindow_, &client);
    // The controls are created after the window, so they are laid out here for its current client
    // size.
    SendMessageW(helpWindow_, WM_SIZE, 0, MAKELPARAM(client.right, client.bottom));
    SetFocus(close);
  }
  ShowWindow(helpWindow_, SW_SHOWNORMAL);
  SetForegroundWindow(helpWindow_);
}

}  // namespace

std::filesystem::path SagaFolder(const RunContext& context) {
  const std::filesystem::path folder = context.exchangeDirectory / "saga";
  // A directory without a drive ("\ZWORK") is on the current drive.
  std::error_code error;
  std::filesystem::path full = std::filesystem::absolute(folder, error);
  // If the path cannot be made absolute, the relative one is used. make_preferred turns any
  // forward slashes into backslashes.
  return error ? folder : full.make_preferred();
}

std::wstring ManualText() {
  // The edit control ends its lines at CRLF, so each LF gets a CR before it. The reserve allows
  // for one line end every 16 characters.
  std::wstring text = Wide(HelpMarkdown());
  std::wstring lines;
  lines.reserve(text.size() + text.size() / 16);
  for (const wchar_t c : text) {
    if (c == L'\n') lines += L'\r';
    lines += c;
  }
  return lines;
}

int RunWin32Form(HINSTANCE instance, Win32FormSetup setup) {
  const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                      ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
  // Registers the standard and list view control classes before any control is created.
  InitCommonControlsEx(&controls);
  // Installed before the form is made, so the names given while the window builds its controls are
  // recorded.
  Win32WindowLog::InstallFromEnvironment();
  TMForm form(instance, std::move(setup));
  // Run returns after the window is destroyed. The form's destructor then joins any run thread and
  // frees the icons.
  return form.Run();
}

}  // namespace brivasto
