#pragma once
/// The command line of cyrfix-full, in the conventional Unix style (unlike cyrfix's own):
///
///   cyrfix-full [-n] [-v] [--from PATH]... [-path DIR | DIR]
///   cyrfix-full --undo[=ID] [-n] [-path DIR | DIR]
///   cyrfix-full --runs [-path DIR | DIR]
///   cyrfix-full --list-paths
///
/// -n, --dry-run     show what would change, change nothing
/// -v, --verbose     also report every entry left alone, with the reason
/// -path DIR, --path DIR, -path=DIR, --path=DIR, or DIR alone: the start directory (".")
/// -h, --help        the help text on standard output, exit status 0
/// --undo            take back the last run on DIR (--undo=ID: the run ID)
/// --runs            list the runs on DIR that can be taken back
/// --from PATH       repair only names garbled by PATH (a name of --list-paths); repeatable
/// --list-paths      list the ways a name arrives garbled that cyrfix-full knows, exit 0
///
/// Short flags combine ("-nv"); options and the directory may come in any order; "--" ends the
/// options, so that a directory named "-n" can be given. "-" alone is a directory name. A
/// refused command line gives one line "cyrfix-full: ..." and a usage hint on standard error
/// and exit status 2.

#include <string>
#include <string_view>
#include <vector>

#include "full_repair/garble_paths.h"

namespace cyrfix::cli {

struct FullFlags {
  enum class Mode {
    kRun,        ///< walk the tree
    kUndo,       ///< take back a run
    kRuns,       ///< list the runs
    kListPaths,  ///< list the garble paths
  };
  Mode mode = Mode::kRun;
  bool dryRun = false;
  bool verbose = false;
  std::string path = ".";
  std::string undoId;             ///< kUndo: the run to take back; empty for the last one
  PathSet from = PathSet::all();  ///< the paths a name may have been garbled by (--from)
};

struct FullParseResult {
  enum class Action {
    kRun,     ///< walk `flags.path` with `flags`
    kHelp,    ///< print fullHelpText() on standard output, exit status 0
    kRefuse,  ///< print `message` and fullUsageHint() on standard error, exit status 2
  };
  Action action = Action::kRun;
  FullFlags flags;
  std::string message;  ///< for kRefuse: the whole line "cyrfix-full: ...", no line feed
};

FullParseResult parseFullFlags(const std::vector<std::string_view>& args);

/// The help text, each line ended by a line feed.
std::string fullHelpText();

/// The two lines after a refusal: the synopsis and where to read more.
std::string fullUsageHint();

/// What --list-paths prints: one line per garble path, its name, a tab and what it is.
std::string garblePathList();

}  // namespace cyrfix::cli
