// Where the run looks by default on Windows: "\\ZWORK" at the root of the
// current drive, and the decimal separator of the user's locale.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <string>
#include <system_error>

#include "app/run.h"
#include "files/files.h"

namespace brivasto {

std::filesystem::path ExchangeDirectory() {
  const std::optional<std::string> named = files::EnvironmentText("BRIVASTO_ZWORK");
  if (named && !named->empty()) return files::PathFromText(*named);
  // The drive of the current folder ("C:\\"), or its share on a network.
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  return (error ? std::filesystem::path(L"\\") : current.root_path()) / L"ZWORK";
}

char16_t UserDecimalSeparator() {
  wchar_t separator[8] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8) > 0 &&
      separator[0] == L',') {
    return u',';
  }
  return u'.';
}

}  // namespace brivasto
