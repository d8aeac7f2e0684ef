#include "cli/flags.h"

namespace cyrfix::cli {
namespace {

constexpr std::string_view kPathName = "path";
constexpr std::string_view kPathUsage = "path to process";
constexpr std::string_view kPathDefaultQuoted = "\".\"";

ParseResult refuse(std::string message) {
  ParseResult result;
  result.message = std::move(message);
  return result;
}

}  // namespace

ParseResult parseFlags(const std::vector<std::string_view>& args) {
  ParseResult result;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // A non-option or a lone "-" ends the options; it and all after it are ignored.
    if (arg.size() < 2 || arg[0] != '-') break;
    // "--" ends the options and is itself consumed.
    if (arg == "--") break;
    std::string_view rest = arg.substr(1);
    if (rest[0] == '-') rest.remove_prefix(1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return refuse("bad flag syntax: " + std::string(arg));
    }
    std::string_view name = rest;
    std::string_view value;
    bool hasValue = false;
    if (size_t eq = rest.find('='); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      hasValue = true;
    }
    if (name != kPathName) {
      if (name == "help" || name == "h") return refuse("");
      return refuse("flag provided but not defined: -" + std::string(name));
    }
    if (!hasValue) {
      // The next argument is the value, whatever it holds, a leading dash included.
      if (i + 1 == args.size()) return refuse("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    result.flags.path = std::string(value);
  }
  result.ok = true;
  return result;
}

std::string usageText(std::string_view programName) {
  std::string text;
  text.append("Usage of ").append(programName).append(":\n");
  text.append("  -").append(kPathName).append(" string\n");
  text.append("    \t").append(kPathUsage).append(" (default ").append(kPathDefaultQuoted);
  text.append(")\n");
  return text;
}

}  // namespace cyrfix::cli
