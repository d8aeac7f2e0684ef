// Trees crafted by an attacker or left odd by real life, end to end on the built binary: a name
// that repairs to a hidden folder, a link or FIFO under the list's name, escape sequences in
// names on a terminal, a hard link at the repaired name, and a merge into a folder that may be
// written and searched but not read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::kDamagedA;
using testing::kDamagedM;
using testing::kListName;
using testing::kRepairedA;
using testing::kRepairedM;
using testing::lastLine;
using testing::RunResult;
using testing::TempTree;

const std::string kAcute = "\xCC\x81";       // U+0301, dropped by repair wherever it stands
const std::string kShortKa = "\xD0\x9A";     // К
const std::string kDamagedKa = "a\xCC\x88";  // ä, repaired to К

RunResult run(const TempTree& tree, const std::vector<std::string>& args) {
  return testing::runProgram(CYRFIX_BINARY, args, tree.root());
}

// An archive unpacked into a project must not plant a git hook: "\u0301.git" repairs to
// ".git", and merging the two would put an executable hook (and a list) into the real one.
TEST(Crafted, NamesThatRepairToHiddenOrSkippedNamesKeepTheirNames) {
  TempTree tree;
  tree.dir("T/.git/hooks");
  tree.file("T/.git/hooks/pre-commit.sample", "sample");
  const std::string crafted = "T/" + kAcute + ".git";
  tree.dir(crafted + "/" + kAcute + "hooks");
  tree.file(crafted + "/" + kAcute + "hooks/pre-commit", "#!/bin/sh\n");
  tree.dir("T/main");
  tree.dir("T/" + kAcute + "main");
  tree.file("T/" + kAcute + "main/x", "beside main");
  tree.file("T/" + kAcute + ".profile", "profile");
  const auto gitBefore = tree.snapshot("T/.git");

  RunResult r = run(tree, {"-path", "T"});
  EXPECT_EQ(r.status, 0) << lastLine(r.out);
  EXPECT_EQ(tree.snapshot("T/.git"), gitBefore) << "the real .git was changed";
  EXPECT_EQ(tree.read(crafted + "/hooks/pre-commit"), "#!/bin/sh\n");
  EXPECT_EQ(tree.read("T/" + kAcute + "main/x"), "beside main");
  EXPECT_EQ(tree.read("T/" + kAcute + ".profile"), "profile");
  EXPECT_FALSE(tree.exists("T/.profile"));
  EXPECT_NE(r.out.find(".. no updates in " + kAcute + ".profile skipped\n"), std::string::npos);
  // The crafted folder is walked under its own name.
  EXPECT_NE(r.out.find(".... start processing the file " + crafted + "/" + kAcute + "hooks\n"),
            std::string::npos);

  const auto after = tree.snapshot("T");
  RunResult again = run(tree, {"-path", "T"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("udpated name"), std::string::npos);
  EXPECT_EQ(tree.snapshot("T"), after);
}

// A link under the list's name is never followed (to /dev/zero it ate all memory; to another
// folder's list it copied its records), and a FIFO is no list: the walk stops with one line.
TEST(Crafted, AListThatIsALinkOrAFifoStopsTheWalkWithOneLine) {
  struct Case {
    const char* what;
    void (*plant)(const TempTree&);
    std::string line;
  };
  const Case cases[] = {
      {"a link to /dev/zero",
       [](const TempTree& t) { t.symlink("/dev/zero", "T/sub/" + kListName); },
       "open T/sub/" + kListName + ": too many levels of symbolic links"},
      {"a link to another folder's list",
       [](const TempTree& t) {
         t.dir("T/other");
         t.file("T/other/" + kListName, "{\"x\":\"y\"}");
         t.symlink("../other/" + kListName, "T/sub/" + kListName);
       },
       "open T/sub/" + kListName + ": too many levels of symbolic links"},
      {"a FIFO",
       [](const TempTree& t) {
         ASSERT_EQ(::mkfifo(t.path("T/sub/" + kListName).c_str(), 0644), 0);
       },
       "read T/sub/" + kListName + ": invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.dir("T/sub");
    tree.file("T/sub/" + kDamagedA, "x");
    c.plant(tree);
    const auto before = tree.snapshot();
    RunResult r = run(tree, {"-path", "T"});
    EXPECT_EQ(lastLine(r.out), c.line);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree.snapshot(), before);
  }
}

// `touch "$(printf 'x\033]0;pwned\007')"` must not set the terminal's title during a walk.
TEST(Crafted, ATerminalSeesControlCharactersEscapedAndAPipeTheRawBytes) {
  TempTree tree;
  const std::string name = "x\x1b]0;pwned\x07";
  tree.dir("t");
  tree.file("t/" + name, "f");
  tree.file(
      "t/c1\xC2\x9B"
      "2J",
      "f");

  RunResult terminal = testing::runOnTerminal(CYRFIX_BINARY, {"-path", "t"}, tree.root());
  if (terminal.status == -1) GTEST_SKIP() << "no pseudo-terminal here";
  EXPECT_EQ(terminal.status, 0);
  EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(terminal.out.find('\x07'), std::string::npos);
  EXPECT_EQ(terminal.out.find("\xC2\x9B"), std::string::npos);
  EXPECT_NE(terminal.out.find(".. start processing the file t/x\\x1b]0;pwned\\x07\n"),
            std::string::npos);
  EXPECT_NE(terminal.out.find("U+001B \\x1b\n"), std::string::npos);
  EXPECT_NE(terminal.out.find(".. no updates in c1\\u009b2J skipped\n"), std::string::npos);

  RunResult piped = run(tree, {"-path", "t"});
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find(".. start processing the file t/" + name + "\n"), std::string::npos);
  EXPECT_NE(piped.out.find("U+001B \x1b\n"), std::string::npos);
}

// A hard link is a separate entry of its own name: the clash rule applies and the walk goes
// on, both names keeping the same content.
TEST(Crafted, AHardLinkAtTheRepairedNameTakesTheUnderscore) {
  TempTree tree;
  tree.dir("t");
  tree.file("t/" + kDamagedKa, "x");
  ASSERT_EQ(::link(tree.path("t/" + kDamagedKa).c_str(), tree.path("t/" + kShortKa).c_str()), 0);
  RunResult r = testing::runProgram(CYRFIX_BINARY, {}, tree.path("t"));
  EXPECT_EQ(r.status, 0) << lastLine(r.out);
  EXPECT_NE(r.out.find(".. udpated name " + kShortKa + "\n"), std::string::npos);
  EXPECT_EQ(tree.read("t/" + kShortKa), "x");
  EXPECT_EQ(tree.read("t/_" + kShortKa), "x");
  EXPECT_FALSE(tree.exists("t/" + kDamagedKa));
  EXPECT_EQ(tree.read("t/" + kListName), "{\"" + kShortKa + "\":\"" + kDamagedKa + "\"}");
}

// Moving entries into a folder needs the right to write and search it, not to read it. The
// merge goes through; the walk then cannot list the merged folder, which it reports.
TEST(Crafted, AMergeIntoAFolderThatMayNotBeReadMovesEverything) {
  TempTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
  tree.dir("t/" + kDamagedM);
  tree.file("t/" + kDamagedM + "/a", "A");
  tree.file("t/" + kDamagedM + "/b", "B");
  tree.dir("t/" + kRepairedM);
  ASSERT_EQ(::system(("chown -R 65534:65534 '" + tree.path("t") + "'").c_str()), 0);
  ASSERT_EQ(::chmod(tree.path("t/" + kRepairedM).c_str(), 0300), 0);

  std::string why;
  std::optional<RunResult> r =
      testing::runUnprivileged(CYRFIX_BINARY, {"-path", "t"}, tree.root(), why);
  if (!r) GTEST_SKIP() << why;
  ASSERT_EQ(::chmod(tree.path("t/" + kRepairedM).c_str(), 0755), 0);
  EXPECT_EQ(lastLine(r->out), "open t/" + kRepairedM + ": permission denied");
  EXPECT_EQ(r->status, 1);
  EXPECT_EQ(tree.read("t/" + kRepairedM + "/a"), "A");
  EXPECT_EQ(tree.read("t/" + kRepairedM + "/b"), "B");
  EXPECT_FALSE(tree.exists("t/" + kDamagedM));
}

}  // namespace
}  // namespace cyrfix
