// Where the run looks by default on Linux: the exchange directory and the
// user's decimal separator.
#include <clocale>
#include <string>

#include "app/run.h"
#include "files/files.h"

namespace brivasto {

std::filesystem::path ExchangeDirectory() {
  const std::optional<std::string> named = files::EnvironmentText("BRIVASTO_ZWORK");
  if (named && !named->empty()) return files::PathFromText(*named);
  return "/ZWORK";
}

char16_t UserDecimalSeparator() {
  // The user's numeric locale, as the environment (LC_ALL, LC_NUMERIC, LANG)
  // names it; the C locale is restored so that nothing else is affected.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous != nullptr ? previous : "C";
  char16_t separator = u'.';
  if (std::setlocale(LC_NUMERIC, "") != nullptr) {
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr &&
        conventions->decimal_point[0] == ',') {
      separator = u',';
    }
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
  return separator;
}

}  // namespace brivasto
