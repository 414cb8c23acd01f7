// app/test_support.h: what the app's tests share besides the common test
// helpers: a small SAGA document, and the command line run in-process.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "testsupport/test_support.h"

namespace brivasto::testing {

// A SAGA document with every section the export reads, all empty.
inline constexpr std::string_view kEmptySagaDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<document><subjects/><teachers/><locations/><groups/></document>\n";

// What one command line gave.
struct CliResult {
  int code;
  std::string out;
  std::string err;
};

inline CliResult RunCli(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int code = RunFromCommandLine(arguments, out, err);
  return {code, out.str(), err.str()};
}

// The command line with the exchange directory `zwork`.
inline CliResult RunCliIn(const std::filesystem::path& zwork, std::vector<std::string> words) {
  std::vector<std::string> arguments = {"--zwork", zwork.string()};
  arguments.insert(arguments.end(), words.begin(), words.end());
  return RunCli(arguments);
}

}  // namespace brivasto::testing
