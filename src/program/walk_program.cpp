#include "program/walk_program.h"

#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/flags.h"
#include "shared/printer.h"

namespace cyrfix {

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

int runWalkProgram(int argc, char** argv, std::string_view fallbackName, FileSystem& fs,
                   const AfterWalk& afterWalk) {
  // With an empty argument vector there is no program name to show in the usage text.
  std::string_view programName = argc > 0 && argv[0] != nullptr ? argv[0] : fallbackName;
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  cli::ParseResult parsed = cli::parseFlags(args);
  if (!parsed.ok) {
    FdPrinter err(STDERR_FILENO);
    // The refusal quotes the argument, and the usage text the program's name: either may hold
    // bytes that a terminal takes as commands.
    err.setEscapeControls(::isatty(STDERR_FILENO) == 1);
    if (!parsed.message.empty()) err.print({parsed.message});
    err.writeLines(cli::usageText(programName));
    return kExitUsage;
  }

  raiseOpenFileLimit();
  FdPrinter out(STDOUT_FILENO);
  // Names are the user's data, but a terminal takes some bytes as commands.
  out.setEscapeControls(::isatty(STDOUT_FILENO) == 1);
  TableRepair repair(out);
  ProgressReporter reporter(out, "..");
  const Status err = scan(fs, repair, reporter, parsed.flags.path);
  // A walk that ended in an Error is a failed run, so that scripts can tell.
  if (err) out.print({err->message});
  if (afterWalk) afterWalk(reporter.counts());
  return err ? kExitWalkFailed : kExitOk;
}

}  // namespace cyrfix
