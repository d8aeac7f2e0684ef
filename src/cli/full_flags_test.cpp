/*
 * Tests parseFullFlags through tables: argument lists with the action, dry-run and verbose flags
 * and path or refusal line each must give; --from and --list-paths with the path set they leave;
 * and --undo and --runs with the mode, run ID, dry-run flag and path. It also checks the texts:
 * the help and hint start with the synopsis and end with a line feed, the help names every option,
 * no line is wider than 80 bytes, and the --list-paths listing has one line per known path whose
 * name parses back.
 */
#include "cli/full_flags.h"

#include <gtest/gtest.h>

namespace cyrfix::cli {
namespace {

using Action = FullParseResult::Action;

// The defaults describe a plain run on "." without -n or -v, so a row spells out only what differs
// from it.
struct Case {
  std::vector<std::string_view> args;
  Action action;
  bool dryRun = false;
  bool verbose = false;
  std::string pathOrMessage = ".";  // the path for kRun, the refusal line for kRefuse
};

TEST(FullFlags, ParsesAndRefusesAsDocumented) {
  // Covers every spelling of each option, options before and after the directory, "--" turning
  // "-n" and "--help" into directories, and refusal at the first fault, as in "dir -x --help",
  // refused before help is read.
  const Case cases[] = {
      {{}, Action::kRun},
      {{"-n"}, Action::kRun, true, false},
      {{"-v"}, Action::kRun, false, true},
      {{"-nv"}, Action::kRun, true, true},
      {{"-vn"}, Action::kRun, true, true},
      {{"-n", "-v"}, Action::kRun, true, true},
      {{"-n", "-n"}, Action::kRun, true, false},
      {{"--dry-run", "--verbose"}, Action::kRun, true, true},
      {{"dir"}, Action::kRun, false, false, "dir"},
      {{"-path", "dir"}, Action::kRun, false, false, "dir"},
      {{"--path", "dir"}, Action::kRun, false, false, "dir"},
      {{"-path=dir"}, Action::kRun, false, false, "dir"},
      {{"--path=dir"}, Action::kRun, false, false, "dir"},
      {{"--path=a=b"}, Action::kRun, false, false, "a=b"},
      {{"-path", "-n"}, Action::kRun, false, false, "-n"},     // the value, whatever it holds
      {{"dir", "-n", "-v"}, Action::kRun, true, true, "dir"},  // options after the directory
      {{"-n", "dir", "-v"}, Action::kRun, true, true, "dir"},
      {{"--", "-n"}, Action::kRun, false, false, "-n"},
      {{"-v", "--", "--help"}, Action::kRun, false, true, "--help"},
      {{"-"}, Action::kRun, false, false, "-"},
      {{"/"}, Action::kRun, false, false, "/"},
      {{"-h"}, Action::kHelp},
      {{"--help"}, Action::kHelp},
      {{"-nh"}, Action::kHelp},
      {{"-n", "--help", "dir", "extra"}, Action::kHelp},  // help as soon as it is read
      {{"dir", "other"},
       Action::kRefuse,
       false,
       false,
       "cyrfix-full: more than one directory given: 'dir' and 'other'"},
      {{"-path", "a", "b"},
       Action::kRefuse,
       false,
       false,
       "cyrfix-full: more than one directory given: 'a' and 'b'"},
      {{"b", "--path=a"},
       Action::kRefuse,
       false,
       false,
       "cyrfix-full: more than one directory given: 'b' and 'a'"},
      {{"-path", "a", "-path", "b"},
       Action::kRefuse,
       false,
       false,
       "cyrfix-full: more than one directory given: 'a' and 'b'"},
      {{"--", "a", "b"},
       Action::kRefuse,
       false,
       false,
       "cyrfix-full: more than one directory given: 'a' and 'b'"},
      {{"-path"}, Action::kRefuse, false, false, "cyrfix-full: option -path needs a directory"},
      {{"--path"}, Action::kRefuse, false, false, "cyrfix-full: option --path needs a directory"},
      {{"-path="}, Action::kRefuse, false, false, "cyrfix-full: the directory name is empty"},
      {{""}, Action::kRefuse, false, false, "cyrfix-full: the directory name is empty"},
      {{"-x"}, Action::kRefuse, false, false, "cyrfix-full: unknown option -x"},
      {{"-nx"}, Action::kRefuse, false, false, "cyrfix-full: unknown option -x in -nx"},
      {{"-p", "dir"}, Action::kRefuse, false, false, "cyrfix-full: unknown option -p"},
      {{"-Path", "dir"}, Action::kRefuse, false, false, "cyrfix-full: unknown option -P in -Path"},
      {{"--x"}, Action::kRefuse, false, false, "cyrfix-full: unknown option --x"},
      {{"---path"}, Action::kRefuse, false, false, "cyrfix-full: unknown option ---path"},
      {{"--dry"}, Action::kRefuse, false, false, "cyrfix-full: unknown option --dry"},
      {{"--dry-run=yes"},
       Action::kRefuse,
       false,
       false,
       "cyrfix-full: option --dry-run takes no value"},
      {{"--help=x"}, Action::kRefuse, false, false, "cyrfix-full: option --help takes no value"},
      {{"-n=1"}, Action::kRefuse, false, false, "cyrfix-full: unexpected \"=\" in -n=1"},
      {{"dir", "-x", "--help"}, Action::kRefuse, false, false, "cyrfix-full: unknown option -x"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (auto a : c.args) shown.append(" [").append(a).append("]");
    FullParseResult result = parseFullFlags(c.args);
    // ASSERT ends the whole test at the first wrong action; the refusal message is printed to
    // explain it.
    ASSERT_EQ(result.action, c.action) << shown << " " << result.message;
    if (c.action == Action::kRun) {
      EXPECT_EQ(result.flags.dryRun, c.dryRun) << shown;
      EXPECT_EQ(result.flags.verbose, c.verbose) << shown;
      EXPECT_EQ(result.flags.path, c.pathOrMessage) << shown;
    } else if (c.action == Action::kRefuse) {
      EXPECT_EQ(result.message, c.pathOrMessage) << shown;
    }
  }
}

// --from names the ways a name may have been garbled, by the names --list-paths prints; each
// narrows the run to what the user knows, and a name that is no path is refused.
TEST(FullFlags, FromNarrowsThePathsAndListPathsGoesAlone) {
  struct FromCase {
    std::vector<std::string_view> args;
    // An empty list marks a row that must be refused with `message`.
    std::vector<GarblePath> paths;  // empty: refused
    std::string message = {};
  };
  const FromCase cases[] = {
      {{"--from", "866>mac"}, {GarblePath::k866MacRoman}},
      {{"--from=raw-1251", "dir", "--from", "utf8>1252"},
       {GarblePath::kRaw1251, GarblePath::kUtf8Cp1252}},
      {{"--from", "866>mac", "--from", "866>mac"}, {GarblePath::k866MacRoman}},
      {{"--from", "cp866"}, {}, "cyrfix-full: unknown path 'cp866' (see --list-paths)"},
      {{"--from"}, {}, "cyrfix-full: option --from needs a path (see --list-paths)"},
      {{"--from=", "x"}, {}, "cyrfix-full: unknown path '' (see --list-paths)"},
      {{"--undo", "--from", "866>mac"}, {}, "cyrfix-full: option --from does not go with --undo"},
  };
  for (const FromCase& c : cases) {
    FullParseResult result = parseFullFlags(c.args);
    if (c.paths.empty()) {
      // Only the first argument tags a failure here.
      ASSERT_EQ(result.action, Action::kRefuse) << c.args[0];
      EXPECT_EQ(result.message, c.message);
      continue;
    }
    ASSERT_EQ(result.action, Action::kRun) << result.message;
    // Built from an empty PathSet, so equality also shows that the first --from dropped the
    // default of every path.
    PathSet expected;
    for (GarblePath p : c.paths) expected.add(p);
    EXPECT_EQ(result.flags.from, expected);
  }
  // Without --from, every path stays allowed.
  EXPECT_EQ(parseFullFlags({}).flags.from, PathSet::all());

  FullParseResult list = parseFullFlags({"--list-paths"});
  // Listing is a mode of a run, not a separate action.
  ASSERT_EQ(list.action, Action::kRun);
  EXPECT_EQ(list.flags.mode, FullFlags::Mode::kListPaths);
  // A directory, a short flag or a --from beside --list-paths each makes it refused.
  for (auto args : {std::vector<std::string_view>{"--list-paths", "dir"},
                    std::vector<std::string_view>{"--list-paths", "-n"},
                    std::vector<std::string_view>{"--list-paths", "--from", "866>mac"}}) {
    EXPECT_EQ(parseFullFlags(args).message, "cyrfix-full: --list-paths goes alone");
  }
  // One line per path: its name, a tab, what it is.
  const std::string text = garblePathList();
  std::size_t lines = 0;
  // Counts only lines ended by a line feed; text after the last line feed would be missed.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1, ++lines) {
    const std::string_view line = std::string_view(text).substr(start, end - start);
    const std::size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string_view::npos) << line;
    // Each listed name must parse back, so the listing and parseGarblePath agree on the spelling.
    EXPECT_TRUE(parseGarblePath(line.substr(0, tab)).has_value()) << line;
  }
  // The listing must have as many lines as there are garble paths.
  EXPECT_EQ(lines, kGarblePathCount);
}

TEST(FullFlags, HelpAndHintNameEveryOptionAndTheSynopsis) {
  const std::string synopsis =
      "usage: cyrfix-full [-n] [-v] [--from PATH]... [-path DIR | DIR]\n"
      "       cyrfix-full --undo[=ID] [-n] [-path DIR | DIR]\n"
      "       cyrfix-full --runs [-path DIR | DIR]\n"
      "       cyrfix-full --list-paths\n";
  std::string helpText = fullHelpText();
  EXPECT_TRUE(helpText.starts_with(synopsis));
  for (const char* option :
       {"-n, --dry-run", "-v, --verbose", "-path DIR, --path DIR", "-h, --help", "--undo ",
        "--undo=ID", "--runs", "--from PATH", "--list-paths"}) {
    EXPECT_NE(helpText.find(option), std::string::npos) << option;
  }
  // The hint is the synopsis plus one line pointing to --help.
  EXPECT_EQ(fullUsageHint(), synopsis + "Try 'cyrfix-full --help' for more information.\n");
  const std::string usageHint = fullUsageHint();
  for (std::string_view text : {std::string_view(helpText), std::string_view(usageHint)}) {
    EXPECT_TRUE(text.ends_with("\n"));
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      // Width is counted in bytes, which equals columns only for ASCII text.
      EXPECT_LE(end - start, 80u) << "line wider than a terminal: "
                                  << text.substr(start, end - start);
    }
  }
}

}  // namespace
}  // namespace cyrfix::cli

namespace cyrfix::cli {
namespace {

// --undo and --runs parse to Action::kRun with a mode of their own; their conflicts are refusals.
TEST(FullFlags, UndoAndRunsAreModesOfTheirOwn) {
  struct ModeCase {
    std::vector<std::string_view> args;
    FullFlags::Mode mode;
    std::string id;
    bool dryRun = false;
    std::string path = ".";
  };
  using Mode = FullFlags::Mode;
  const ModeCase cases[] = {
      {{}, Mode::kRun, ""},
      {{"--undo"}, Mode::kUndo, ""},
      {{"--undo", "-n", "photos"}, Mode::kUndo, "", true, "photos"},
      {{"-n", "--undo=20261215T143012.123456Z"}, Mode::kUndo, "20261215T143012.123456Z", true},
      {{"--runs", "-path", "photos"}, Mode::kRuns, "", false, "photos"},
      {{"--", "--undo"}, Mode::kRun, "", false, "--undo"},
  };
  for (const ModeCase& c : cases) {
    FullParseResult r = parseFullFlags(c.args);
    ASSERT_EQ(r.action, FullParseResult::Action::kRun) << r.message;
    EXPECT_EQ(r.flags.mode, c.mode);
    EXPECT_EQ(r.flags.undoId, c.id);
    EXPECT_EQ(r.flags.dryRun, c.dryRun);
    EXPECT_EQ(r.flags.path, c.path);
  }
  struct Refusal {
    std::vector<std::string_view> args;
    std::string message;
  };
  const Refusal refusals[] = {
      {{"--undo", "--runs"}, "cyrfix-full: --undo and --runs are given once, alone"},
      {{"--undo", "--undo=x"}, "cyrfix-full: --undo and --runs are given once, alone"},
      {{"--undo="}, "cyrfix-full: option --undo= needs the ID of a run"},
      {{"--runs=x"}, "cyrfix-full: option --runs takes no value"},
      {{"--undo", "-v"}, "cyrfix-full: option -v does not go with --undo"},
      {{"-v", "--runs"}, "cyrfix-full: option -v does not go with --runs"},
      {{"-undo"}, "cyrfix-full: unknown option -u in -undo"},
  };
  for (const Refusal& c : refusals) {
    FullParseResult r = parseFullFlags(c.args);
    EXPECT_EQ(r.action, FullParseResult::Action::kRefuse);
    EXPECT_EQ(r.message, c.message);
  }
}

}  // namespace
}  // namespace cyrfix::cli
