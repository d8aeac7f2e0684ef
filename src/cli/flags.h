#pragma once
/// The command line: the one option `path`, written after one dash or two, its value in the
/// next argument or after "=". Parsing stops at "--", at "-" and at the first non-option.

#include <string>
#include <string_view>
#include <vector>

namespace cyrfix::cli {

struct Flags {
  std::string path = ".";
};

/// The outcome of parsing: either the flags, or a refusal whose `message` (possibly empty,
/// for a request for help) and the usage text go to standard error before exit status 2.
struct ParseResult {
  bool ok = false;
  Flags flags;
  std::string message;  // the failure line without its line feed; empty for help
};

ParseResult parseFlags(const std::vector<std::string_view>& args);

/// The three-line usage text, each line ended by a line feed.
std::string usageText(std::string_view programName);

}  // namespace cyrfix::cli
