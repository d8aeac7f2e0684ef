// End-to-end: the built binary on real temporary trees. Every test compares standard output,
// standard error and the exit status byte for byte, and the resulting tree.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::RunResult;
using testing::TempTree;

using testing::kDamagedA;
using testing::kDamagedM;
using testing::kRepairedA;
using testing::kRepairedM;
// The list file: in these tests it is written only in a folder where an entry was renamed, and it
// maps each repaired name to its former one.
const std::string& kList = testing::kListName;

// Runs the built binary with its working directory at tree.path(cwd), so relative start paths such
// as "a/c" resolve inside the temporary tree.
RunResult run(const TempTree& tree, std::vector<std::string> args, const std::string& cwd = "") {
  return testing::runProgram(CYRFIX_BINARY, args, tree.path(cwd));
}

/// The trace lines of name repair for a well-formed name of printable characters.
std::string traceOf(std::string_view name) {
  std::string out;
  // Continuation bytes are read without checking the remaining length, so the name must be
  // well-formed UTF-8.
  for (size_t i = 0; i < name.size();) {
    unsigned char b = static_cast<unsigned char>(name[i]);
    // The lead byte gives the sequence length: below 0x80 one byte, below 0xE0 two, below 0xF0
    // three, otherwise four.
    size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // For a multi-byte lead, 0x7F >> len keeps only its payload bits: len 2 gives mask 0x1F, len 3
    // gives 0x0F, len 4 gives 0x07.
    char32_t cp = len == 1 ? b : b & (0x7F >> len);
    // Each continuation byte adds its low six bits. For "\xCC\x88", (0xCC & 0x1F) = 0x0C, shifted
    // left by 6 and or'ed with 0x08, gives 0x308, printed "U+0308".
    for (size_t k = 1; k < len; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    char key[16];
    // %04X pads to at least four hex digits, so 'x' prints as U+0078; 16 bytes hold the longest
    // form, U+10FFFF, plus its terminator.
    snprintf(key, sizeof key, "U+%04X", static_cast<unsigned>(cp));
    std::string ch(name.substr(i, len));
    // Each character yields one line: its code point, the character quoted, then the character
    // again; "x" gives "U+0078 'x' x\n".
    out += std::string(key) + " '" + ch + "' " + ch + "\n";
    i += len;
  }
  return out;
}

// One folder holding one file. Indent is two dots per level, the folder's trace follows its
// opening line, and the file's lines end with "----".
TEST(Cli, WalksAndReportsTheDocumentedFiveLines) {
  TempTree tree;
  tree.dir("d");
  tree.file("d/x");
  RunResult r = run(tree, {});
  EXPECT_EQ(r.out,
            ".. start processing the file d\n"
            ".. d is dir - opening...\n" +
                traceOf("d") + ".... start processing the file d/x\n" + traceOf("x") +
                ".... no updates in x skipped\n"
                ".... ----\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Nothing was renamed, so neither folder gets a list.
  EXPECT_FALSE(tree.exists(kList));
  EXPECT_FALSE(tree.exists("d/" + kList));
}

TEST(Cli, StartPathIsJoinedLexically) {
  struct Case {
    std::vector<std::string> args;
    std::string printedDir;  // how the directory holding x is printed
  };
  // Start paths are normalised lexically: doubled slashes, "." and "b/.." vanish, so both
  // "a//b/../c" and "./a/./c" print as "a/c/". The link to a/c prints under its own name.
  const Case cases[] = {
      {{"-path", "."}, ""},          {{"-path", "a/c/"}, "a/c/"},  {{"-path=a//b/../c"}, "a/c/"},
      {{"--path", "link"}, "link/"}, {{"--path=./a/./c"}, "a/c/"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.dir("a");
    tree.dir("a/b");
    tree.dir("a/c");
    tree.file("a/c/x");
    tree.symlink("a/c", "link");
    RunResult r = run(tree, c.args);
    std::string expected;
    // With "." the printed prefix is empty and the whole tree is walked, so x sits three levels
    // down (six dots) and "link" is met as an entry.
    if (c.printedDir.empty()) {
      // From the top: "a" and "link" come first; only check the line of x.
      EXPECT_NE(r.out.find(".. start processing the file link\n"), std::string::npos);
      EXPECT_NE(r.out.find("...... start processing the file a/c/x\n"), std::string::npos);
    } else {
      // x lies directly in the start folder, so it has the top indent of two dots; the "no
      // updates" line names only the base name.
      EXPECT_EQ(r.out, ".. start processing the file " + c.printedDir + "x\n" + traceOf("x") +
                           ".. no updates in x skipped\n.. ----\n")
          << c.args.back();
    }
    EXPECT_EQ(r.status, 0) << c.args.back();
  }
}

TEST(Cli, AStartPathThatCannotBeWalkedIsOneErrorLineAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Each failure prints one line on standard output, not standard error. A missing or empty path
  // fails at open, a regular file opens but cannot be listed, and a path through a file is not a
  // directory.
  const Case cases[] = {
      {{"-path", "missing"}, "open missing: no such file or directory\n"},
      {{"-path="}, "open : no such file or directory\n"},
      {{"-path", "file"}, "readdirent: not a directory\n"},
      {{"-path", "dangling"}, "open dangling: no such file or directory\n"},
      {{"-path", "file/x"}, "open file/x: not a directory\n"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.file("file", "content");
    tree.symlink("nowhere", "dangling");
    RunResult r = run(tree, c.args);
    EXPECT_EQ(r.out, c.line);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // The walk touched nothing, not even the file given as the start path.
    EXPECT_EQ(tree.read("file"), "content");
  }
}

TEST(Cli, RefusedCommandLinesPrintUsageOnStandardError) {
  // The usage text names argv[0], which the run sets to "/some/where/cyrfix" so the expected text
  // does not depend on where the binary was built.
  const std::string usage =
      "Usage of /some/where/cyrfix:\n"
      "  -path string\n"
      "    \tpath to process (default \".\")\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each refusal exits with 2 and writes only to standard error, help included. "--x" is reported
  // as "-x", while three dashes or a name starting with "=" are bad syntax.
  const Case cases[] = {
      {{"-h"}, usage},
      {{"--help"}, usage},
      {{"-path"}, "flag needs an argument: -path\n" + usage},
      {{"-x"}, "flag provided but not defined: -x\n" + usage},
      {{"--x"}, "flag provided but not defined: -x\n" + usage},
      {{"---path"}, "bad flag syntax: ---path\n" + usage},
      {{"-=x"}, "bad flag syntax: -=x\n" + usage},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.file(kDamagedA);
    RunResult r = testing::runProgram(CYRFIX_BINARY, c.args, tree.root(), "/some/where/cyrfix");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 2);
    // Had anything been walked, this damaged name would have been renamed.
    EXPECT_TRUE(tree.exists(kDamagedA)) << "nothing is walked";
  }
}

TEST(Cli, RenamesRecordsAndASecondRunLeavesItsWorkAlone) {
  TempTree tree;
  tree.file(kDamagedA + ".txt", "one");
  tree.dir(kDamagedM);
  tree.file(kDamagedM + "/x", "two");

  RunResult first = run(tree, {});
  // For a folder, the trace follows the opening line, and its entries already print under the
  // repaired name: the folder is renamed before the walk descends.
  EXPECT_EQ(first.out, ".. start processing the file " + kDamagedA + ".txt\n" +
                           "U+0041 'A' A\nU+0308 '\xCC\x88' \xCC\x88\n" + traceOf(".txt") +
                           ".. udpated name " + kRepairedA +
                           ".txt\n"
                           ".. ----\n"
                           ".. start processing the file " +
                           kDamagedM + "\n" + ".. " + kDamagedM + " is dir - opening...\n" +
                           "U+0061 'a' a\nU+030A '\xCC\x8A' \xCC\x8A\n" +
                           ".... start processing the file " + kRepairedM + "/x\n" + traceOf("x") +
                           ".... no updates in x skipped\n"
                           ".... ----\n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(tree.read(kRepairedA + ".txt"), "one");
  EXPECT_EQ(tree.read(kRepairedM + "/x"), "two");
  // The start folder's list is a JSON object mapping each repaired name to the damaged one it
  // replaced, suffix included.
  EXPECT_EQ(tree.read(kList), "{\"" + kRepairedA + ".txt\":\"" + kDamagedA + ".txt\",\"" +
                                  kRepairedM + "\":\"" + kDamagedM + "\"}");
  // Nothing below the folder changed, so it gets no list of its own.
  EXPECT_FALSE(tree.exists(kRepairedM + "/" + kList));

  auto before = tree.snapshot();
  RunResult second = run(tree, {});
  // Names found in the list are not traced. A file is skipped with "already processed", while a
  // folder is still opened and walked without a trace.
  EXPECT_EQ(second.out, ".. start processing the file " + kRepairedA + ".txt\n" +
                            ".. already processed " + kRepairedA +
                            ".txt skipping\n"
                            ".. ----\n"
                            ".. start processing the file " +
                            kRepairedM + "\n" + ".. " + kRepairedM + " is dir - opening...\n" +
                            ".... start processing the file " + kRepairedM + "/x\n" + traceOf("x") +
                            ".... no updates in x skipped\n"
                            ".... ----\n");
  EXPECT_EQ(second.status, 0);
  // The second run changes nothing, not even the list.
  EXPECT_EQ(tree.snapshot(), before);
}

TEST(Cli, SkipsItsListMainAndHiddenNames) {
  TempTree tree;
  tree.file("main", "m");
  tree.dir(".hidden");
  tree.file(".hidden/" + kDamagedA, "h");
  tree.dir(kList + "d");  // not the list's name: walked
  tree.file("Main");
  RunResult r = run(tree, {});
  // "main" and ".hidden" print no line at all, while "Main" is processed. An empty folder prints
  // its opening line and trace and nothing after them.
  EXPECT_EQ(r.out, ".. start processing the file Main\n" + traceOf("Main") +
                       ".. no updates in Main skipped\n.. ----\n"
                       ".. start processing the file " +
                       kList + "d\n" + ".. " + kList + "d is dir - opening...\n" +
                       traceOf(kList + "d"));
  EXPECT_EQ(r.status, 0);
  // The hidden folder was not descended into.
  EXPECT_TRUE(tree.exists(".hidden/" + kDamagedA));
}

TEST(Cli, ANameNeverRepairsOntoTheListFileName) {
  TempTree tree;
  // Dropping the accent would repair this name to the list's own name, so the repair is refused
  // and the file is kept.
  const std::string name = kList + "\xCC\x81";  // a stray combining acute accent
  tree.file(name, "user data");
  RunResult r = run(tree, {});
  EXPECT_EQ(r.out, ".. start processing the file " + name + "\n" + traceOf(name) +
                       ".. no updates in " + name + " skipped\n.. ----\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree.read(name), "user data");
  EXPECT_FALSE(tree.exists(kList));
}

// Both the damaged and the repaired folder exist: the damaged one's entries are moved into the
// repaired one, and the damaged folder is removed.
TEST(Cli, AMergedDirectoryIsWalkedTwice) {
  TempTree tree;
  tree.dir(kDamagedM);
  tree.file(kDamagedM + "/x", "x");
  tree.dir(kRepairedM);
  tree.file(kRepairedM + "/y", "y");
  RunResult r = run(tree, {});
  const std::string walkBelow = ".... start processing the file " + kRepairedM + "/x\n" +
                                traceOf("x") + ".... no updates in x skipped\n.... ----\n" +
                                ".... start processing the file " + kRepairedM + "/y\n" +
                                traceOf("y") + ".... no updates in y skipped\n.... ----\n";
  // The repaired folder is walked right after the merge and again when reached as an entry. That
  // second visit has no trace, as in the second run above.
  EXPECT_EQ(r.out, ".. start processing the file " + kDamagedM + "\n" + ".. " + kDamagedM +
                       " is dir - opening...\n" + "U+0061 'a' a\nU+030A '\xCC\x8A' \xCC\x8A\n" +
                       walkBelow + ".. start processing the file " + kRepairedM + "\n" + ".. " +
                       kRepairedM + " is dir - opening...\n" + walkBelow);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(tree.exists(kDamagedM));
  EXPECT_EQ(tree.read(kRepairedM + "/x"), "x");
  EXPECT_EQ(tree.read(kRepairedM + "/y"), "y");
}

// b's list is not JSON, so reading it stops the whole walk with the parser's message and status 1.
TEST(Cli, AFailureDeepInsideLeavesEarlierListsWrittenAndAncestorsUnsaved) {
  TempTree tree;
  tree.file(kDamagedA + ".txt", "top");
  tree.dir("a");
  tree.file("a/" + kDamagedA, "inner");
  tree.dir("b");
  tree.file("b/" + kList, "garbage");
  tree.file("b/f");
  RunResult r = run(tree, {});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.ends_with(".. b is dir - opening...\n" + traceOf("b") +
                              "invalid character 'g' looking for beginning of value\n"))
      << r.out;
  // a was finished before b failed, so its list is on disk.
  EXPECT_EQ(tree.read("a/" + kList), "{\"" + kRepairedA + "\":\"" + kDamagedA + "\"}");
  // The top file is renamed at once, but its record belongs to the start folder's list, which is
  // not written because the walk stopped first.
  EXPECT_FALSE(tree.exists(kList)) << "the start directory's list is not saved";
  // The unreadable list is left as it was.
  EXPECT_EQ(tree.read("b/" + kList), "garbage");
  EXPECT_EQ(tree.read(kRepairedA + ".txt"), "top");
}

TEST(Cli, AnEmptyStartDirectoryPrintsNothing) {
  TempTree tree;
  RunResult r = run(tree, {});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
  // An empty start folder prints nothing and gains no list.
  EXPECT_TRUE(tree.snapshot().empty());
}

TEST(Cli, ASymbolicLinkInsideTheTreeIsRenamedNotFollowed) {
  TempTree outside;
  outside.file(kDamagedA, "outside");
  TempTree tree;
  // A link with the damaged folder name, pointing outside the tree.
  tree.symlink(outside.root(), kDamagedM);
  auto outsideBefore = outside.snapshot();
  RunResult r = run(tree, {});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(".. udpated name " + kRepairedM + "\n"), std::string::npos);
  // The link itself now carries the repaired name and the same target; outside is unchanged, so
  // the link was not followed.
  EXPECT_EQ(tree.snapshot()[kRepairedM], "l -> " + outside.root());
  EXPECT_EQ(outside.snapshot(), outsideBefore);
}

TEST(Cli, WalksATreeDeeperThanAPathCanName) {
  // Every call resolves one name relative to an open directory, so depth is not limited by
  // PATH_MAX: this chain's deepest path is longer than 4096 bytes.
  constexpr int kDepth = 25;
  // 25 levels of 200 bytes plus a slash each come to 5025 bytes, above the common PATH_MAX of
  // 4096.
  const std::string level(200, 'd');
  TempTree tree;
  int fd = open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Each level is made and entered relative to the previous descriptor, and the old descriptor is
  // closed only after the next one is open.
  for (int i = 0; i < kDepth; ++i) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  // The damaged file sits 26 levels down: 25 folders, then the file.
  int file = openat(fd, kDamagedA.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  close(file);

  RunResult r = run(tree, {});
  EXPECT_EQ(r.status, 0);
  // The closing line has two dots per level: level 26 gives 2*25+2 = 52 dots.
  EXPECT_TRUE(r.out.ends_with(" udpated name " + kRepairedA + "\n" +
                              std::string(2 * kDepth + 2, '.') + " ----\n"));
  struct stat st;
  // Checked relative to the deepest descriptor, since no path to it can be passed.
  EXPECT_EQ(fstatat(fd, kRepairedA.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_EQ(fstatat(fd, kList.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
  // Removing the chain needs more than a path too: climb back up through "..".
  unlinkat(fd, kRepairedA.c_str(), 0);
  unlinkat(fd, kList.c_str(), 0);
  for (int i = 0; i < kDepth; ++i) {
    // ".." is opened before the child's descriptor is closed, then the now-empty child is removed
    // by name from its parent. After kDepth steps, fd is the tree root again.
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    ASSERT_GE(parent, 0);
    ASSERT_EQ(unlinkat(parent, level.c_str(), AT_REMOVEDIR), 0);
    fd = parent;
  }
  close(fd);
}

}  // namespace
}  // namespace cyrfix
