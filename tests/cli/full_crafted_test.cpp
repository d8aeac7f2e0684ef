// cyrfix-full tried as an attacker and as users would, end to end on the built programs: lists
// that came with the archive and were written to mislead, a clash that cyrfix recorded, a
// repair too long for a name, a tree it may read but not write, error lines that name their
// path, paths as the user wrote them, a chain of merges, and control characters in a refused
// argument.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/stamps.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::kListName;
using testing::RunResult;
using testing::TempTree;

RunResult full(const TempTree& tree, std::vector<std::string> args) {
  return testing::runProgram(CYRFIX_FULL_BINARY, args, tree.root());
}

// "Мо" written in code page 866 and read back as Mac OS Roman: a prefix that the full repair
// turns into Cyrillic, so that the rest of a recorded original rides along.
const std::string kDamagedMo = "\xC3\xA5\xC3\x86";  // åÆ, composed
const std::string kMo = "\xD0\x9C\xD0\xBE";
// "Москва", damaged the same way: a name that alone spells well enough to be repaired.
const std::string kDamagedMoscow = "\xC3\xA5\xC3\x86\xC2\xB7\xE2\x84\xA2\xC2\xA2\xE2\x80\xA0";
const std::string kMoscow = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0";

struct HostileCase {
  const char* title;
  // Plants the tree below "repo" and says which entry the list names and what it records.
  std::function<void(const TempTree&)> plant;
  std::string entry;     // the entry the list names, in repo/photos
  std::string original;  // its recorded original, as JSON text
};

// A list that came inside the archive must never send an entry out of its folder, into a
// hidden one, or under a name cut short: whatever it records, each of these entries stays where
// it is, and nothing outside the folder changes.
TEST(FullCrafted, AListWrittenToMisleadMovesNothingAnywhere) {
  const HostileCase cases[] = {
      {"a relative path up into a git hook",
       [](const TempTree& t) {
         t.dir("repo/.git/hooks");
         t.file("repo/photos/x", "#!/bin/sh\necho pwned\n", 0755);
         t.dir("repo/photos/" + kMo);
       },
       "x", kDamagedMo + "/../../.git/hooks/pre-commit"},
      {"an absolute path",
       [](const TempTree& t) {
         t.dir("outside");
         t.file("repo/photos/x", "key");
       },
       "x", "/OUTSIDE/" + kDamagedMo},
      {"through a symbolic link in the tree",
       [](const TempTree& t) {
         t.dir("outside/.ssh");
         t.file("repo/photos/x", "ssh-ed25519 AAAA attacker");
         t.symlink("../../outside/.ssh", "repo/photos/" + kMo);
       },
       "x", kDamagedMo + "/authorized_keys"},
      {"a folder sent to merge into an outside folder",
       [](const TempTree& t) {
         t.dir("outside/" + kMo);
         t.file("outside/" + kMo + "/mine", "outside's own");
         t.dir("repo/photos/d");
         t.file("repo/photos/d/payload", "payload");
       },
       "d", "../../outside/" + kDamagedMo},
      {"a NUL that the system call would cut the name at",
       [](const TempTree& t) { t.file("repo/photos/x", "x"); }, "x", kDamagedMo + "\\u0000.txt"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempTree tree;
    tree.dir("repo/photos");
    c.plant(tree);
    std::string original = c.original;
    if (auto at = original.find("/OUTSIDE"); at != std::string::npos) {
      original.replace(at, 8, tree.path("outside"));
    }
    tree.file("repo/photos/" + std::string(kListName),
              "{\"" + c.entry + "\":\"" + original + "\"}");
    const auto before = testing::stamps(tree.root());

    RunResult r = full(tree, {"-v", "repo/photos"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(testing::stamps(tree.root()), before) << r.out;
    EXPECT_EQ(r.out.find("rename"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("merge"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("keep\trepo/photos/" + c.entry + "\t"), std::string::npos) << r.out;
  }
}

// Two names that cyrfix's table repairs alike: it gives the name to the first and "_" to the
// second, while its list keeps the second's original under the name. An upgrade by that record
// would give the first file the second's name; both are left as they are.
TEST(FullCrafted, AClashRecordedByCyrfixGivesNoFileAnotherFilesName) {
  TempTree tree;
  tree.dir("t");
  // "ШАРЫ" and "ЧАРЫ" damaged: the table drops the marks of ò and ó (and of õ) alike.
  const std::string sha = std::string("o\xCC\x80") + "A\xCC\x88" + "e\xCC\x82" + "o\xCC\x83.txt";
  const std::string cha = std::string("o\xCC\x81") + "A\xCC\x88" + "e\xCC\x82" + "o\xCC\x83.txt";
  tree.file("t/" + sha, "I am SHAR");
  tree.file("t/" + cha, "I am CHAR");
  ASSERT_EQ(testing::runProgram(CYRFIX_BINARY, {"-path", "t"}, tree.root()).status, 0);
  const auto afterCyrfix = testing::stamps(tree.path("t"));

  RunResult r = full(tree, {"-v", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::stamps(tree.path("t")), afterCyrfix) << r.out;
  const std::string half = "o\xD0\x90\xD0\xA0o.txt";  // "oАРo.txt", as the table left it
  EXPECT_NE(r.out.find("keep\tt/" + half + "\tambiguous record\n"), std::string::npos) << r.out;
}

// The doubt about a record lasts: a record stands beside a "_" variant of its name, which the
// first run repairs (so that the variant is gone from the folder, kept only as the original in
// the list). The second run must still leave the recorded entry alone.
TEST(FullCrafted, ARecordInDoubtStaysInDoubtTheSecondTime) {
  TempTree tree;
  tree.dir("t");
  // "МАСКА" written in UTF-8 and read back as code page 437.
  const std::string mask =
      "\xE2\x95\xA8\xC2\xA3\xE2\x95\xA8\xC3\x89\xE2\x95\xA8\xC3\xAD\xE2\x95\xA8\xC3\x9C"
      "\xE2\x95\xA8\xC3\x89";
  tree.file("t/" + mask, "recorded");
  tree.file("t/_" + mask, "beside it");
  tree.file("t/" + std::string(kListName), "{\"" + mask + "\":\"" + mask + "\"}");

  RunResult first = full(tree, {"-v", "t"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("keep\tt/" + mask + "\tambiguous record\n"), std::string::npos)
      << first.out;
  EXPECT_EQ(tree.read("t/" + mask), "recorded");

  const auto after = testing::stamps(tree.path("t"));
  RunResult second = full(tree, {"-v", "t"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out.find("rename"), std::string::npos) << second.out;
  EXPECT_EQ(testing::stamps(tree.path("t")), after);
}

// The same with three names, as real archives hold them: "Приложение У/Ф/Х.doc" all repair by
// the table to one name; no file ends up under another's name.
TEST(FullCrafted, ThreeAttachmentsThatCyrfixGaveOneNameKeepTheirContents) {
  TempTree tree;
  tree.dir("t");
  // Each written in code page 866, read back as Mac OS Roman and stored decomposed.
  const std::string stem =
      "e\xCC\x80\xE2\x80\xA1\xC2\xAE\xC2\xB4\xC3\x86\xC2\xB6\xE2\x80\xA2=\xCC\xB8\xC2\xAE\xE2\x80"
      "\xA2 i";
  tree.file("t/" + stem + "\xCC\x80.doc", "U");
  tree.file("t/" + stem + "\xCC\x82.doc", "F");
  tree.file("t/" + stem + "\xCC\x88.doc", "KH");
  ASSERT_EQ(testing::runProgram(CYRFIX_BINARY, {"-path", "t"}, tree.root()).status, 0);

  RunResult r = full(tree, {"t"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Whatever was renamed, a file that bears a whole Cyrillic name bears its own.
  const std::string prefix =
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xBB\xD0\xBE\xD0\xB6\xD0\xB5\xD0\xBD"
      "\xD0\xB8\xD0\xB5 ";  // "Приложение "
  const std::pair<std::string, std::string> whole[] = {{prefix + "\xD0\xA3.doc", "U"},
                                                       {prefix + "\xD0\xA4.doc", "F"},
                                                       {prefix + "\xD0\xA5.doc", "KH"}};
  for (const auto& [name, content] : whole) {
    if (tree.exists("t/" + name)) {
      EXPECT_EQ(tree.read("t/" + name), content) << name;
    }
  }
  EXPECT_EQ(
      tree.contentsCount("t")["U"] + tree.contentsCount("t")["F"] + tree.contentsCount("t")["KH"],
      3);
}

// Raw bytes of code page 866 take one byte a letter, their repair two: a name of 140 bytes
// repairs to 260, more than a name may hold. It keeps its name, and the names after it are
// still repaired.
TEST(FullCrafted, ARepairTooLongForANameKeepsTheNameAndTheWalkGoesOn) {
  TempTree tree;
  std::string raw;
  for (int i = 0; i < 20; ++i) raw += "\x8c\xae\xe1\xaa\xa2\xa0 ";  // "Москва " in 866
  tree.dir("t");
  tree.file("t/" + raw, "long");
  tree.file(
      "t/\xC2\xB8"
      "5 " +
          kDamagedMoscow,
      "short");  // comes after: "№5 Москва"
  RunResult r = full(tree, {"-v", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(tree.exists("t/" + raw));
  EXPECT_EQ(tree.read("t/\xE2\x84\x96"
                      "5 " +
                      kMoscow),
            "short");
  EXPECT_NE(r.out.find("\trepair too long\n"), std::string::npos) << r.out;
}

// A tree that needs no change is only read: no list is written (no new inode, no new time for
// backups to copy again), so a user who may read but not write it runs to the end.
TEST(FullCrafted, ATreeThatNeedsNoChangeIsOnlyRead) {
  TempTree tree;
  tree.dir("t/sub");
  tree.file("t/sub/" + kMo + ".txt", "whole");
  tree.file("t/sub/" + std::string(kListName), "{\"" + kMo + ".txt\":\"x\"}", 0644);
  tree.file("t/" + std::string(kListName), "{ \"sub\" : \"y\" }", 0644);
  ASSERT_EQ(::chmod(tree.path("t/sub").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(tree.path("t").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  const auto before = testing::stamps(tree.root());

  std::string why;
  auto r = testing::runUnprivileged(CYRFIX_FULL_BINARY, {"t"}, tree.root(), why);
  const auto after = testing::stamps(tree.root());
  ASSERT_EQ(::chmod(tree.path("t").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(tree.path("t/sub").c_str(), 0755), 0);
  if (!r) GTEST_SKIP() << why;
  EXPECT_EQ(r->status, 0) << r->err;
  EXPECT_EQ(r->out, "");
  EXPECT_EQ(after, before);
}

TEST(FullCrafted, EveryErrorLineNamesItsPath) {
  TempTree tree;
  tree.dir("t/sub");
  tree.file("t/sub/x", "x");
  tree.file("t/sub/" + std::string(kListName), "garbage");
  tree.file("f", "a file");
  struct Case {
    std::string start;
    std::string line;
  };
  const Case cases[] = {
      {"t",
       "cyrfix-full: t/sub/processedFiles_utf8.json: invalid character 'g' looking for "
       "beginning of value\n"},
      {"f", "cyrfix-full: readdirent f: not a directory\n"},
  };
  for (const Case& c : cases) {
    RunResult r = full(tree, {c.start});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.line)) << r.err;
  }
}

// The start path is used as it was given: "L/.." through a link names the folder above the
// link's target, and so do the paths printed below it. Cleaned as text it would name others.
TEST(FullCrafted, PathsAreWrittenAsTheStartPathWasGiven) {
  TempTree tree;
  tree.dir("sub/deep");
  tree.file("sub/" + kDamagedMoscow, "damaged");
  tree.symlink("sub/deep", "L");
  RunResult r = full(tree, {"-n", "L/.."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "rename\tL/../" + kDamagedMoscow + "\tL/../" + kMoscow + "\t866>mac\n");
}

// Each level holds a damaged folder (with the next level in it) and the folder it repairs to:
// every level merges. Each folder is walked once, so the work grows with the tree, not with
// its square.
TEST(FullCrafted, AChainOfMergesWalksEachFolderOnce) {
  constexpr int kDepth = 200;
  TempTree tree;
  std::string at = "t";
  for (int i = 0; i < kDepth; ++i) {
    tree.dir(at + "/" + kMoscow);
    tree.dir(at + "/" + kDamagedMoscow);
    at += "/" + kDamagedMoscow;
  }
  RunResult r = full(tree, {"t"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Every level: the damaged folder and its twin examined once; the start folder and each
  // level's twin walked once.
  EXPECT_EQ(r.err, "cyrfix-full: " + std::to_string(2 * kDepth) + " entries examined, 0 renamed, " +
                       std::to_string(kDepth) + " merged, 0 took \"_\", " +
                       std::to_string(kDepth + 1) + " folders walked\n");
}

// A refused argument is quoted back, and a terminal would take its control characters as
// commands: on a terminal they are shown escaped, by each program.
TEST(FullCrafted, ARefusedArgumentReachesATerminalEscaped) {
  TempTree tree;
  const std::string evil = "-b\x1b]2;X\x07";
  for (const char* binary : {CYRFIX_FULL_BINARY, CYRFIX_BINARY, CYRFIX_PREVIEW_BINARY}) {
    SCOPED_TRACE(binary);
    RunResult r = testing::runOnTerminal(binary, {evil}, tree.root());
    if (r.status == -1) GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\\x1b]2;X\\x07"), std::string::npos) << r.out;
    // The usage text keeps its lines.
    EXPECT_NE(r.out.find("\n"), r.out.rfind("\n")) << r.out;
  }
}

}  // namespace
}  // namespace cyrfix
