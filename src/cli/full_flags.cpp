/*
 * Parses the cyrfix-full command line into a FullParseResult in one left-to-right pass, then
 * checks the combinations that only the whole line can judge. Directory operands and -path values
 * both go through a DirectorySlot, which refuses a second one. Options set fields of
 * `result.flags` as they are read, while --list-paths and the presence of --from are noted in
 * locals and judged after the loop. Help, and any refusal, returns at once, so later arguments are
 * never examined. The text functions build the help, the refusal hint and the --list-paths listing
 * from fixed strings and the garble path table.
 */
#include "cli/full_flags.h"

#include <optional>

namespace cyrfix::cli {
namespace {

constexpr std::string_view kProgram = "cyrfix-full";
// The synopsis starts both the help text and the usage hint.
constexpr std::string_view kSynopsis =
    "usage: cyrfix-full [-n] [-v] [--from PATH]... [-path DIR | DIR]\n"
    "       cyrfix-full --undo[=ID] [-n] [-path DIR | DIR]\n"
    "       cyrfix-full --runs [-path DIR | DIR]\n"
    "       cyrfix-full --list-paths\n";
constexpr std::string_view kHelpBody =
    "Repair the file names in the tree below DIR (default \".\") whose Cyrillic\n"
    "letters arrived garbled: raw bytes of code page 866, 1251 or KOI8-R, unzip's\n"
    "byte table, or read back as Mac OS Roman, code page 437, 850 or 1252, or Mac\n"
    "Cyrillic. Each folder's names are weighed by the spelling of Russian and\n"
    "Ukrainian; genuine names are left alone.\n"
    "\n"
    "  -n, --dry-run      show what would change; change nothing\n"
    "  -v, --verbose      also show every entry left alone, with the reason\n"
    "  -path DIR, --path DIR\n"
    "                     the directory to repair (or give DIR alone)\n"
    "  -h, --help         show this help\n"
    "  --undo             take back the last run on DIR (with -n: show how)\n"
    "  --undo=ID          take back the run ID (see --runs)\n"
    "  --runs             list the runs on DIR, each with its ID\n"
    "  --from PATH        repair only names garbled by PATH (repeatable)\n"
    "  --list-paths       list the ways a name arrives garbled (the PATHs)\n"
    "\n"
    "Each change is one line on standard output, rename<TAB>OLD<TAB>NEW<TAB>PATH or\n"
    "merge<TAB>OLD<TAB>NEW<TAB>PATH, where PATH says how the name was garbled. A\n"
    "summary goes to standard error. Exit status: 0 done, 1 the walk stopped at an\n"
    "error, 2 a refused command line. Every run keeps a journal in DIR/.cyrfix-full,\n"
    "which --undo reads. See cyrfix-full(1).\n";

/// Collects the start directory from -path and from the one operand, refusing a second.
class DirectorySlot {
 public:
  /// The refusal line when a directory was given before, else nothing.
  std::optional<std::string> set(std::string_view dir) {
    // Checked before emptiness, so "dir" followed by "" reports two directories rather than an
    // empty name.
    if (given_) {
      return std::string(kProgram) + ": more than one directory given: '" + path_ + "' and '" +
             std::string(dir) + "'";
    }
    // An empty operand, or "-path=", is refused rather than taken to mean the current directory.
    if (dir.empty()) return std::string(kProgram) + ": the directory name is empty";
    given_ = true;
    path_ = dir;
    return std::nullopt;
  }
  const std::string& path() const { return path_; }
  bool given() const { return given_; }

 private:
  bool given_ = false;
  // "." stays when nothing is given; `given_` tells an explicit "." from this default, which the
  // --list-paths check needs.
  std::string path_ = ".";
};

// Everything but the action and message keeps its default value.
FullParseResult refuse(std::string message) {
  FullParseResult result;
  result.action = FullParseResult::Action::kRefuse;
  result.message = std::move(message);
  return result;
}

// Carries no message and default flags; the caller prints the help text itself.
FullParseResult help() {
  FullParseResult result;
  result.action = FullParseResult::Action::kHelp;
  return result;
}

}  // namespace

FullParseResult parseFullFlags(const std::vector<std::string_view>& args) {
  FullParseResult result;
  DirectorySlot dir;
  bool optionsEnded = false;
  bool fromGiven = false;
  bool listPaths = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    // After "--", and for "", "-" or anything not starting with a dash, the argument is a
    // directory: "-" alone names a directory.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      if (auto refusal = dir.set(arg)) return refuse(*refusal);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // -path and --path, with the value after "=" or in the next argument (whatever it holds).
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    std::optional<std::string_view> inlineValue;
    // Only the first "=" splits, so "--path=a=b" gives the directory "a=b".
    if (std::size_t eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    // An option's value: after "=", or the next argument, whatever it holds.
    auto valueOf = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      // Advances the loop index, so the value is not read again as an option or directory: "-path
      // -n" sets the directory to "-n".
      if (i + 1 < args.size()) return args[++i];
      return std::nullopt;
    };
    // The only word accepted after a single dash as well as two; every other word needs two
    // dashes.
    if (name == "path") {
      std::optional<std::string_view> value = valueOf();
      if (!value) {
        return refuse(std::string(kProgram) + ": option " + std::string(arg) +
                      " needs a directory");
      }
      if (auto refusal = dir.set(*value)) return refuse(*refusal);
      continue;
    }
    // "-from" falls through to the short-flag loop and is refused at its 'f'.
    if (arg.starts_with("--") && name == "from") {
      std::optional<std::string_view> value = valueOf();
      if (!value) {
        return refuse(std::string(kProgram) + ": option --from needs a path (see --list-paths)");
      }
      std::optional<GarblePath> path = parseGarblePath(*value);
      if (!path) {
        return refuse(std::string(kProgram) + ": unknown path '" + std::string(*value) +
                      "' (see --list-paths)");
      }
      // The first --from narrows the set from every path to the named ones.
      if (!fromGiven) result.flags.from = PathSet();
      // Only the first --from clears the default set, so later ones accumulate; naming a path
      // twice adds nothing.
      fromGiven = true;
      result.flags.from.add(*path);
      continue;
    }
    if (arg.starts_with("--") && name == "list-paths") {
      if (inlineValue)
        return refuse(std::string(kProgram) + ": option --list-paths takes no value");
      listPaths = true;
      continue;
    }
    if (arg.starts_with("--") && (name == "undo" || name == "runs")) {
      // A second --undo or --runs, with or without a value, is refused whichever came first.
      if (result.flags.mode != FullFlags::Mode::kRun) {
        return refuse(std::string(kProgram) + ": --undo and --runs are given once, alone");
      }
      if (name == "runs" && inlineValue) {
        return refuse(std::string(kProgram) + ": option --runs takes no value");
      }
      // "--undo=" is refused; plain "--undo" leaves `undoId` empty, which stands for the last run.
      if (inlineValue && inlineValue->empty()) {
        return refuse(std::string(kProgram) + ": option --undo= needs the ID of a run");
      }
      result.flags.mode = name == "undo" ? FullFlags::Mode::kUndo : FullFlags::Mode::kRuns;
      if (inlineValue) result.flags.undoId = *inlineValue;
      continue;
    }
    if (arg.starts_with("--")) {
      std::string spelled = "--" + std::string(name);
      // These three take no value, so "--help=x" is refused rather than showing help.
      if (name == "dry-run" || name == "verbose" || name == "help") {
        if (inlineValue) {
          return refuse(std::string(kProgram) + ": option " + spelled + " takes no value");
        }
        // Returns before later arguments are read, so "-n --help dir extra" gives help and skips
        // "extra".
        if (name == "help") return help();
        (name == "dry-run" ? result.flags.dryRun : result.flags.verbose) = true;
        continue;
      }
      return refuse(std::string(kProgram) + ": unknown option " + spelled);
    }
    // Short flags, alone or combined: -n, -v, -h, -nv. None takes a value.
    if (inlineValue) {
      // Short flags take no value, so "-n=1" is refused as a whole instead of being split into
      // letters.
      return refuse(std::string(kProgram) + ": unexpected \"=\" in " + std::string(arg));
    }
    // Letters act in order: "-nh" gives help, "-nx" is refused at 'x', and the message names the
    // cluster only when it holds more than one letter.
    for (char flag : arg.substr(1)) {
      switch (flag) {
        case 'n':
          result.flags.dryRun = true;
          break;
        case 'v':
          result.flags.verbose = true;
          break;
        case 'h':
          return help();
        default:
          return refuse(std::string(kProgram) + ": unknown option -" + std::string(1, flag) +
                        (arg.size() > 2 ? " in " + std::string(arg) : ""));
      }
    }
  }
  // Judged after the loop because what conflicts may come before or after --list-paths; any given
  // directory counts, even ".".
  if (listPaths) {
    if (result.flags.mode != FullFlags::Mode::kRun || result.flags.dryRun || result.flags.verbose ||
        fromGiven || dir.given()) {
      return refuse(std::string(kProgram) + ": --list-paths goes alone");
    }
    result.flags.mode = FullFlags::Mode::kListPaths;
    return result;
  }
  // -n is not refused here, so it passes with either mode.
  if (fromGiven && result.flags.mode != FullFlags::Mode::kRun) {
    return refuse(std::string(kProgram) + ": option --from does not go with " +
                  (result.flags.mode == FullFlags::Mode::kUndo ? "--undo" : "--runs"));
  }
  // After the loop, so "-v --runs" is refused as well as "--runs -v".
  if (result.flags.mode != FullFlags::Mode::kRun && result.flags.verbose) {
    return refuse(std::string(kProgram) + ": option -v does not go with " +
                  (result.flags.mode == FullFlags::Mode::kUndo ? "--undo" : "--runs"));
  }
  // "." when no directory was given.
  result.flags.path = dir.path();
  return result;
}

// A blank line separates the synopsis from the body.
std::string fullHelpText() { return std::string(kSynopsis) + "\n" + std::string(kHelpBody); }

std::string garblePathList() {
  std::string text;
  // One line per entry of garblePaths(), in its order.
  for (const GarblePathInfo& info : garblePaths()) {
    text.append(info.name).append("\t").append(info.description).append("\n");
  }
  return text;
}

std::string fullUsageHint() {
  return std::string(kSynopsis) + "Try 'cyrfix-full --help' for more information.\n";
}

}  // namespace cyrfix::cli
