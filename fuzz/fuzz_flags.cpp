// Fuzzes the option parser with any argument vector (the input split at NUL bytes). It must
// never crash, and must agree with a plain model of the command-line rules: the same refusal
// message or the same `path`. The usage text names the program and is otherwise fixed.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_flags: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

struct Model {
  bool ok = true;
  std::string path = ".";
  std::string message;
};

Model model(const std::vector<std::string_view>& args) {
  Model m;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.empty() || a[0] != '-' || a == "-" || a == "--") break;
    std::string_view rest = a.substr(a[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return {false, ".", "bad flag syntax: " + std::string(a)};
    }
    const std::size_t eq = rest.find('=');
    const std::string_view name = rest.substr(0, eq);
    if (name != "path") {
      if (name == "h" || name == "help") return {false, ".", ""};
      return {false, ".", "flag provided but not defined: -" + std::string(name)};
    }
    if (eq != std::string_view::npos) {
      m.path = std::string(rest.substr(eq + 1));
    } else if (i + 1 < args.size()) {
      m.path = std::string(args[++i]);
    } else {
      return {false, ".", "flag needs an argument: -" + std::string(name)};
    }
  }
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string_view> args;
  for (std::size_t start = 0; start <= data.size();) {
    std::size_t end = data.find('\0', start);
    if (end == std::string_view::npos) end = data.size();
    args.push_back(data.substr(start, end - start));
    start = end + 1;
  }

  // As on a real command line, the first element is the program's name.
  const std::string_view programName = args.front();
  args.erase(args.begin());
  const cyrfix::cli::ParseResult got = cyrfix::cli::parseFlags(args);
  const Model want = model(args);
  if (got.ok != want.ok) fail("accepted differently from the model", data);
  if (got.ok && got.flags.path != want.path) fail("path differs from the model", data);
  if (!got.ok && got.message != want.message) fail("message differs from the model", data);

  const std::string usage = cyrfix::cli::usageText(programName);
  const std::string expected = "Usage of " + std::string(programName) +
                               ":\n  -path string\n    \tpath to process (default \".\")\n";
  if (usage != expected) fail("usage text differs", usage);
  return 0;
}
