// brivasto.exe: the window on Windows. Talvenor starts it with two
// parameters ("exportar" or "importar" and one more) for a batch run, and
// reads the outcome from the status file; the process ends with 1 when that
// file could not be written, so that Talvenor can tell a stale value from a
// fresh one.
// clang-format off
#include "app/window_win32.h"  // <windows.h>, which the system's other headers need
// clang-format on
#include <shellapi.h>

#include <string>
#include <vector>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  brivasto::Win32FormSetup setup;
  int count = 0;
  if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) {
      const std::wstring argument(arguments[i]);
      setup.parameters.push_back(
          brivasto::ToUtf8(std::u16string(argument.begin(), argument.end())));
    }
    LocalFree(arguments);
  }
  setup.context = brivasto::DefaultRunContext();
  // The program's own file, however long its path.
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  setup.programDirectory = std::filesystem::path(program).parent_path();
  return brivasto::RunWin32Form(instance, std::move(setup));
}
