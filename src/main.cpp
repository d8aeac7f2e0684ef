// cyrfix: repairs file names whose Cyrillic letters arrived as decomposed accented Latin
// letters. Parses the command line, walks the tree and reports how it ended.

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/flags.h"
#include "file_system/file_system.h"
#include "shared/printer.h"
#include "tree_walk/progress.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitWalkFailed = 1;
constexpr int kExitUsage = 2;

/// The walk keeps one open directory per level of depth: allow as many as the system lets us.
void raiseOpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#if defined(__APPLE__)
  // macOS reports an unlimited hard limit but refuses a soft limit above OPEN_MAX.
  if (wanted > OPEN_MAX) wanted = OPEN_MAX;
#endif
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
  }
}

}  // namespace

int main(int argc, char** argv) {
  // With an empty argument vector there is no program name to show in the usage text.
  std::string_view programName = argc > 0 && argv[0] != nullptr ? argv[0] : "cyrfix";
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  cyrfix::cli::ParseResult parsed = cyrfix::cli::parseFlags(args);
  if (!parsed.ok) {
    cyrfix::FdPrinter err(STDERR_FILENO);
    if (!parsed.message.empty()) err.print({parsed.message});
    err.writeLine(cyrfix::cli::usageText(programName));
    return kExitUsage;
  }

  raiseOpenFileLimit();
  cyrfix::FdPrinter out(STDOUT_FILENO);
  // Names are the user's data, but a terminal takes some bytes as commands.
  out.setEscapeControls(::isatty(STDOUT_FILENO) == 1);
  if (cyrfix::Status err = cyrfix::scan(cyrfix::posixFileSystem(), out, "..", parsed.flags.path)) {
    out.print({err->message});
    // A walk that ended in an Error is a failed run, so that scripts can tell.
    return kExitWalkFailed;
  }
  return kExitOk;
}
