// The picture of the open windows for a script that drives the program on
// Windows.
// clang-format off
#include "app/window_win32.h"  // <windows.h>, which the system's other headers need
// clang-format on
#include <commctrl.h>

#include <cstdlib>
#include <string>

namespace brivasto {
namespace {

// The picture is taken ten times a second; Write touches the file only when the picture has
// changed, so a window that stays still costs no disk writes.
constexpr UINT kEveryMilliseconds = 100;

// Turns a window text into one UTF-8 field. Each UTF-16 unit is carried over as it is, and tabs
// and line ends become spaces because the log uses them to separate fields and records.
std::string Utf8(const std::wstring& text) {
  std::string flat = ToUtf8(std::u16string(text.begin(), text.end()));
  for (char& c : flat) {
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  }
  return flat;
}

// The buffer holds the length plus one for the terminator. It is then cut to the count that
// GetWindowTextW reports as copied, so a text that shrank in between leaves no trailing nulls.
std::wstring TextOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Class names longer than 127 characters are cut off; the zeroed buffer keeps the result
// terminated.
std::wstring ClassOf(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

// Gives "left top width height": a RECT of 10, 20, 110, 45 becomes "10 20 100 25".
std::string Place(const RECT& area) {
  return std::to_string(area.left) + " " + std::to_string(area.top) + " " +
         std::to_string(area.right - area.left) + " " + std::to_string(area.bottom - area.top);
}

// The client area in the screen's coordinates: what the desktop shows of
// the window inside the frame the window manager draws.
RECT ClientOnScreen(HWND window) {
  RECT area;
  GetClientRect(window, &area);
  // GetClientRect always starts at 0,0, so the client origin is turned into screen coordinates and
  // the whole rectangle is shifted by it.
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  OffsetRect(&area, origin.x, origin.y);
  return area;
}

// State that the two enumeration callbacks share through their LPARAM: text collects the whole
// picture, and controls holds the lines of the window being enumerated.
struct Picture {
  const std::map<HWND, std::wstring>* names;
  std::wstring dialogName;
  std::string text;
  std::string controls;

  // A name given through Name wins. An unnamed top-level window, such as a system dialog, takes
  // the name last set through NameDialogs, and an unnamed control gets an empty field.
  std::wstring NameOf(HWND window, bool topLevel) const {
    const auto named = names->find(window);
    if (named != names->end()) return named->second;
    return topLevel ? dialogName : std::wstring();
  }
};

// EnumChildWindows reaches grandchildren too, so the buttons and labels on the panels are listed.
// Hidden controls are left out. A button gives a tab-separated line with its name, its text, an
// empty field, its place in screen coordinates, its enabled state and its focus. A label gives
// only its text, and only when that text is not empty. A header control gives one line for each
// column heading it returns.
BOOL CALLBACK AddControl(HWND control, LPARAM data) {
  auto& picture = *reinterpret_cast<Picture*>(data);
  if (!IsWindowVisible(control)) return TRUE;
  const std::wstring kind = ClassOf(control);
  if (_wcsicmp(kind.c_str(), L"Button") == 0) {
    RECT area;
    GetWindowRect(control, &area);
    picture.controls += "button\t" + Utf8(picture.NameOf(control, false)) + "\t" +
                        Utf8(TextOf(control)) + "\t\t" + Place(area) + "\t" +
                        (IsWindowEnabled(control) ? "enabled" : "disabled") + "\t" +
                        (GetFocus() == control ? "focus" : "-") + "\n";
  } else if (_wcsicmp(kind.c_str(), L"Static") == 0) {
    const std::wstring text = TextOf(control);
    if (!text.empty()) picture.controls += "label\t" + Utf8(text) + "\n";
  } else if (_wcsicmp(kind.c_str(), WC_HEADERW) == 0) {
    const int count = static_cast<int>(SendMessageW(control, HDM_GETITEMCOUNT, 0, 0));
    for (int column = 0; column < count; ++column) {
      wchar_t heading[256] = {};
      HDITEMW item{};
      item.mask = HDI_TEXT;
      item.pszText = heading;
      item.cchTextMax = 256;
      if (SendMessageW(control, HDM_GETITEMW, static_cast<WPARAM>(column),
                       reinterpret_cast<LPARAM>(&item))) {
        picture.controls += "column\t" + Utf8(heading) + "\n";
      }
    }
  }
  return TRUE;
}

// Writes one line for each visible top-level window of the thread, followed by the lines of its
// visible controls. The controls buffer is reset first, so each window lists only its own
// controls.
BOOL CALLBACK AddWindow(HWND window, LPARAM data) {
  auto& picture = *reinterpret_cast<Picture*>(data);
  if (!IsWindowVisible(window)) return TRUE;
  picture.text += "window\t" + Utf8(picture.NameOf(window, true)) + "\t" + Utf8(ClassOf(window)) +
                  "\t" + Utf8(TextOf(window)) + "\t" + Place(ClientOnScreen(window)) + "\t" +
                  (GetForegroundWindow() == window ? "active" : "-") + "\n";
  picture.controls.clear();
  EnumChildWindows(window, AddControl, data);
  picture.text += picture.controls;
  return TRUE;
}

// The timer's parameters go unused, because all the state lives in the single installed log.
void CALLBACK WriteOnTimer(HWND, UINT, UINT_PTR, DWORD) { Win32WindowLog::Write(); }

}  // namespace

Win32WindowLog* Win32WindowLog::instance_ = nullptr;

void Win32WindowLog::InstallFromEnvironment() {
  const wchar_t* file = _wgetenv(L"BRIVASTO_WINDOW_LOG");
  // Only the first call with a non-empty BRIVASTO_WINDOW_LOG installs the log. Without it, every
  // Name, NameDialogs and Write call returns at once.
  if (file == nullptr || *file == L'\0' || instance_ != nullptr) return;
  // A function-local static lives until the process exits, so instance_ keeps pointing at a live
  // object.
  static Win32WindowLog log;
  log.file_ = file;
  instance_ = &log;
  // Every message loop of the window's thread, the dialogs' too, calls it.
  SetTimer(nullptr, 0, kEveryMilliseconds, WriteOnTimer);
}

void Win32WindowLog::Name(HWND window, std::wstring name) {
  if (instance_ != nullptr) instance_->names_[window] = std::move(name);
}

void Win32WindowLog::NameDialogs(std::wstring name) {
  if (instance_ != nullptr) instance_->dialogName_ = std::move(name);
}

void Win32WindowLog::Write() {
  if (instance_ == nullptr) return;
  Picture picture{&instance_->names_, instance_->dialogName_, {}, {}};
  EnumThreadWindows(GetCurrentThreadId(), AddWindow, reinterpret_cast<LPARAM>(&picture));
  // A picture equal to the last one written is not written again.
  if (picture.text == instance_->last_) return;
  // The picture is written to a side file and then renamed over the target, so the reading script
  // sees either the old picture or the new one, never a half-written file.
  const std::wstring temporary = instance_->file_ + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, picture.text.data(), static_cast<DWORD>(picture.text.size()),
                               &written, nullptr);
  CloseHandle(file);
  // last_ changes only when the whole text was written and the rename succeeded. A failed attempt
  // is therefore tried again on the next tick, even if the picture has not changed.
  if (wrote && written == picture.text.size() &&
      MoveFileExW(temporary.c_str(), instance_->file_.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    instance_->last_ = std::move(picture.text);
  }
}

}  // namespace brivasto
