// app/window_win32.h (private to app/): the main window MForm on Windows,
// made of the system's own controls, a thin shell over the run frame as the
// window of the other systems is. A run works on a thread of its own while
// the window goes on painting; the run's questions and messages come back to
// the window's thread, which shows them as modal dialogs.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"

namespace brivasto {

// What the window takes from its surroundings.
struct Win32FormSetup {
  std::vector<std::string> parameters;     // command line (UTF-8), the program's name excluded
  RunContext context;                      // exchange directory, decimal separator
  std::filesystem::path programDirectory;  // holds "SAGA.chm" and, by default, "Talvenor.ini"
};

// Creates the window, shows it and runs its message loop until it closes.
// The process's exit status: 1 when a close in batch mode could not write
// the status file, else 0.
int RunWin32Form(HINSTANCE instance, Win32FormSetup setup);

// Where the status file goes for Talvenor. Talvenor is a 32-bit program
// without a manifest of its own: when Windows refuses it a write into a
// protected folder (Program Files, the Windows folder, ProgramData), the
// write goes to a copy of the file under the user's
// %LOCALAPPDATA%\VirtualStore, and from then on Talvenor reads that copy.
// Brivasto, a 64-bit program, is never redirected, so it finds the copy
// itself.
struct TalvenorFolders {
  std::filesystem::path localAppData;                   // empty: none known
  std::vector<std::filesystem::path> protectedFolders;  // the folders Windows redirects
};
// The folders of this user and system.
TalvenorFolders SystemTalvenorFolders();
// The copy of `file` that Windows keeps for Talvenor under `localAppData`.
std::filesystem::path VirtualStoreCopy(const std::filesystem::path& file,
                                       const std::filesystem::path& localAppData);
// Writes `status` as key "Transformado" of section "Transformadores" of the
// file Talvenor reads: the file BRIVASTO_STATUS_FILE names when set; else
// the VirtualStore copy of "Talvenor.ini" in `programDirectory` when there
// is one; else that file itself, and when that is refused in a protected
// folder, the VirtualStore copy made as Windows makes it (the file's
// content copied, then the key set). Throws StatusFileError for the file
// beside the program when no place could be written.
void WriteStatusForTalvenor(const std::filesystem::path& programDirectory, std::int32_t status,
                            const TalvenorFolders& folders);

// The folder the file dialog opens at first: "saga" in the exchange
// directory, on the current drive when the directory names none.
std::filesystem::path SagaFolder(const RunContext& context);

// The text of the built-in manual as an edit control shows it: UTF-16 with
// CRLF line ends.
std::wstring ManualText();

// A plain-text picture of the program's windows for a script that drives the
// real program (BRIVASTO_WINDOW_LOG names the file), in the same form as the
// window of the other systems writes it:
//   window  <name>  <class>  <title>  <x> <y> <w> <h>  active|-
//   button  <name>  <text>  <tool tip>  <x> <y> <w> <h>  enabled|disabled  focus|-
//   label   <text>
//   column  <heading of a list's column>
// Coordinates are the screen's. Rewritten a few times a second while
// something changed, whole, never half-written. Off without the variable.
class Win32WindowLog {
 public:
  // Starts the log when BRIVASTO_WINDOW_LOG is set.
  static void InstallFromEnvironment();
  // The name under which `window` (a top-level window or a control) appears.
  static void Name(HWND window, std::wstring name);
  // The name of the top-level windows the program has not named, such as
  // the system's dialogs: the dialog the window is showing now.
  static void NameDialogs(std::wstring name);
  // Writes the picture now when it changed.
  static void Write();

 private:
  static Win32WindowLog* instance_;
  std::wstring file_;
  std::string last_;
  std::map<HWND, std::wstring> names_;
  std::wstring dialogName_;
};

}  // namespace brivasto
