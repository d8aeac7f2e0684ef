// cyrfix-full: gives damaged names every Cyrillic letter back and leaves genuine names alone.
// Picks its parts for the one walk: the real file system behind the journal that lets the run
// be taken back (or, with -n, the overlay that keeps every change in memory), the full repair,
// and a report of one line per change. --undo and --runs read the journals.

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/full_flags.h"
#include "file_system/file_system.h"
#include "file_system/overlay_file_system.h"
#include "full_repair/full_walk.h"
#include "journal/journal_writer.h"
#include "journal/journaling_file_system.h"
#include "journal/undo_program.h"
#include "program/walk_program.h"
#include "shared/printer.h"
#include "tree_walk/scan.h"

using cyrfix::kExitOk;
using cyrfix::kExitUsage;
using cyrfix::kExitWalkFailed;

int main(int argc, char** argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const cyrfix::cli::FullParseResult parsed = cyrfix::cli::parseFullFlags(args);
  cyrfix::FdPrinter out(STDOUT_FILENO);
  cyrfix::FdPrinter err(STDERR_FILENO);
  // Names are the user's data, and a refusal quotes an argument, but a terminal takes some
  // bytes as commands.
  out.setEscapeControls(::isatty(STDOUT_FILENO) == 1);
  const bool errIsTerminal = ::isatty(STDERR_FILENO) == 1;
  err.setEscapeControls(errIsTerminal);
  switch (parsed.action) {
    case cyrfix::cli::FullParseResult::Action::kHelp:
      out.writeLines(cyrfix::cli::fullHelpText());
      return kExitOk;
    case cyrfix::cli::FullParseResult::Action::kRefuse:
      err.print({parsed.message});
      err.writeLines(cyrfix::cli::fullUsageHint());
      return kExitUsage;
    case cyrfix::cli::FullParseResult::Action::kRun:
      break;
  }
  const cyrfix::cli::FullFlags& flags = parsed.flags;

  cyrfix::raiseOpenFileLimit();
  using Mode = cyrfix::cli::FullFlags::Mode;
  if (flags.mode == Mode::kUndo) return cyrfix::journal::runUndo(flags, out, err);
  if (flags.mode == Mode::kRuns) return cyrfix::journal::listRuns(flags, out, err);
  if (flags.mode == Mode::kListPaths) {
    out.writeLines(cyrfix::cli::garblePathList());
    return kExitOk;
  }
  cyrfix::FdPrinter progress(STDERR_FILENO);

  cyrfix::FullRepair repair(flags.from);
  cyrfix::ChangeReporter reporter(out, flags.verbose);
  if (errIsTerminal) reporter.showProgressOn(&progress);
  cyrfix::OverlayFileSystem overlay(cyrfix::posixFileSystem());
  // With -n the journal goes through the overlay too, written nowhere: the dry run is refused
  // what the real run would be refused for want of its journal, at the same change.
  cyrfix::FileSystem& base =
      flags.dryRun ? static_cast<cyrfix::FileSystem&>(overlay) : cyrfix::posixFileSystem();
  cyrfix::journal::JournalWriter journal(base, flags.path, flags.dryRun);
  cyrfix::journal::JournalingFileSystem fs(base, journal);
  const cyrfix::Status failed =
      cyrfix::scan(fs, repair, reporter, flags.path, cyrfix::fullWalkOptions());
  journal.finish(failed);
  reporter.clearProgress();
  // A change the journal could not describe was not made: that is the error to show.
  if (!journal.failure().empty()) {
    err.print({"cyrfix-full:", journal.failure()});
  } else if (failed) {
    err.print({"cyrfix-full:", failed->withPath()});
  }
  err.print({"cyrfix-full:", reporter.summary(flags.dryRun)});
  return failed ? kExitWalkFailed : kExitOk;
}
