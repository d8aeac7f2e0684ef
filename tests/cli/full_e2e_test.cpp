// cyrfix-full end to end on real temporary trees: damaged names come back whole, genuine names
// stay, clashes take "_" and folders merge with nothing lost, a name that cyrfix repaired in
// part is mended, -n prints the same lines and changes nothing, a second run changes nothing.

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::kListName;
using testing::RunResult;
using testing::TempTree;

// Written in code page 866, read back as Mac OS Roman, stored decomposed; and the originals.
const std::string kDamagedMoscowTxt =
    "\x61\xCC\x8A\xC3\x86\xC2\xB7\xE2\x84\xA2\xC2\xA2\xE2\x80\xA0.txt";
const std::string kMoscowTxt = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.txt";
const std::string kDamagedMoscow = "\x61\xCC\x8A\xC3\x86\xC2\xB7\xE2\x84\xA2\xC2\xA2\xE2\x80\xA0";
const std::string kMoscow = "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0";
const std::string kDamagedDocuments =
    "\x4E\xCC\x83\xC3\x86\xE2\x84\xA2\xE2\x80\x9E\xC2\xA8\xE2\x80\xA2\x3D\xCC\xB8\xE2\x80\x9A"
    "\x49\xCC\x82";
const std::string kDocuments =
    "\xD0\x94\xD0\xBE\xD0\xBA\xD1\x83\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82"
    "\xD1\x8B";
const std::string kApfel = "\x41\xCC\x88pfel";  // a genuine German name, stored decomposed

RunResult full(const TempTree& tree, std::vector<std::string> args) {
  return testing::runProgram(CYRFIX_FULL_BINARY, args, tree.root());
}

/// A tree with a plain repair, a clash with a file, a merge with a clash inside, and genuine
/// names.
void plant(const TempTree& t) {
  t.dir("t/" + kDamagedDocuments);
  t.file("t/" + kDamagedDocuments + "/" + kDamagedMoscowTxt, "moved in");
  t.file("t/" + kDamagedDocuments + "/a.jpg", "photo from the damaged folder");
  t.dir("t/" + kDocuments);
  t.file("t/" + kDocuments + "/a.jpg", "photo already there");
  t.file("t/" + kDamagedMoscowTxt, "damaged");
  t.file("t/" + kMoscowTxt, "already there");
  t.file("t/" + kApfel, "genuine");
  t.file("t/readme.txt", "ascii");
}

TEST(Full, RepairsWholeNamesResolvesClashesAndChangesNothingTheSecondTime) {
  TempTree tree;
  plant(tree);
  const auto contents = testing::userContents(tree);

  RunResult r = full(tree, {"t"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The merged folder is walked right after the merge, and not again for its own entry.
  EXPECT_EQ(r.out, "merge\tt/" + kDamagedDocuments + "\tt/" + kDocuments + "\t866>mac\n" +
                       "rename\tt/" + kDocuments + "/" + kDamagedMoscowTxt + "\tt/" + kDocuments +
                       "/" + kMoscowTxt + "\t866>mac\n" + "rename\tt/" + kDamagedMoscowTxt +
                       "\tt/_" + kMoscowTxt + "\t866>mac\n");
  EXPECT_EQ(r.err,
            "cyrfix-full: 9 entries examined, 2 renamed, 1 merged, 2 took \"_\", 2 folders "
            "walked\n");
  EXPECT_EQ(testing::userContents(tree), contents) << "a file was lost or duplicated";
  EXPECT_EQ(tree.read("t/" + kDocuments + "/" + kMoscowTxt), "moved in");
  EXPECT_EQ(tree.read("t/" + kDocuments + "/_a.jpg"), "photo from the damaged folder");
  EXPECT_EQ(tree.read("t/_" + kMoscowTxt), "damaged");
  EXPECT_EQ(tree.read("t/" + kApfel), "genuine");
  EXPECT_FALSE(tree.exists("t/" + kDamagedDocuments));
  // The entry that took "_" is recorded under that name too.
  EXPECT_EQ(tree.read("t/" + kListName),
            "{\"_" + kMoscowTxt + "\":\"" + kDamagedMoscowTxt + "\",\"" + kDocuments + "\":\"" +
                kDamagedDocuments + "\",\"" + kMoscowTxt + "\":\"" + kDamagedMoscowTxt + "\"}");

  const auto after = tree.snapshot();
  RunResult again = full(tree, {"-v", "t"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(tree.snapshot(), after);
  EXPECT_EQ(again.out.find("rename\t"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("keep\tt/" + kApfel + "\tnot damaged\n"), std::string::npos);
  EXPECT_NE(again.out.find("keep\tt/" + kListName + "\tskipped\n"), std::string::npos);
  EXPECT_NE(again.out.find("keep\tt/" + kDocuments + "\trecorded\n"), std::string::npos);
}

TEST(Full, DryRunPrintsTheSameLinesAndTouchesNothing) {
  TempTree tree;
  plant(tree);
  const auto before = tree.snapshot();
  RunResult preview = full(tree, {"-n", "-v", "-path", "t"});
  EXPECT_EQ(tree.snapshot(), before);
  EXPECT_EQ(preview.status, 0);
  EXPECT_TRUE(preview.err.ends_with("; nothing was changed\n")) << preview.err;

  RunResult real = full(tree, {"-v", "-path", "t"});
  EXPECT_EQ(real.out, preview.out);
}

// cyrfix's fixed table brings back only some letters of "Москва"; cyrfix-full then moves the
// entry on to the whole name and records it with the same original.
TEST(Full, MendsANameThatCyrfixRepairedInPart) {
  TempTree tree;
  tree.dir("t");
  tree.file("t/" + kDamagedMoscow, "x");
  RunResult byCyrfix = testing::runProgram(CYRFIX_BINARY, {"-path", "t"}, tree.root());
  ASSERT_EQ(byCyrfix.status, 0);
  ASSERT_FALSE(tree.exists("t/" + kMoscow)) << "the fixed table repaired it whole";

  RunResult r = full(tree, {"t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("rename\tt/")) << r.out;
  EXPECT_EQ(tree.read("t/" + kMoscow), "x");
  const std::string list = tree.read("t/" + kListName);
  EXPECT_NE(list.find("\"" + kMoscow + "\":\"" + kDamagedMoscow + "\""), std::string::npos) << list;

  const auto after = tree.snapshot();
  RunResult again = full(tree, {"t"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(tree.snapshot(), after);
}

// A record names its entry only when its original repairs by cyrfix's table to the entry's
// name. One that does not (here a record of "_Москва" with the damaged "ДОКУМЕНТЫ" as its
// original) may describe another entry: the entry stays, and the damaged name beside it takes
// the next free name; a second run changes nothing.
TEST(Full, AnEntryWhoseRecordDoesNotRepairToItsNameStaysPut) {
  const std::string damagedCapitals =
      "\x4E\xCC\x83\x65\xCC\x81\x61\xCC\x88\x69\xCC\x80\x61\xCC\x8A\x4F\xCC\x88\x63\xCC\xA7"
      "\x69\xCC\x81\x6F\xCC\x83";  // ДОКУМЕНТЫ
  TempTree tree;
  tree.dir("t");
  tree.file("t/_" + kMoscow, "recorded under a half repair");
  tree.file("t/" + kDamagedMoscow, "damaged");
  tree.file("t/" + kMoscow, "already there");
  tree.file("t/" + kListName, "{\"_" + kMoscow + "\":\"" + damagedCapitals + "\"}");

  RunResult r = full(tree, {"-v", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("keep\tt/_" + kMoscow + "\tambiguous record\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("rename\tt/" + kDamagedMoscow + "\tt/__" + kMoscow + "\t866>mac\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(tree.read("t/_" + kMoscow), "recorded under a half repair");
  EXPECT_EQ(tree.read("t/__" + kMoscow), "damaged");

  const auto after = tree.snapshot();
  RunResult again = full(tree, {"t"});
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(tree.snapshot(), after);
}

TEST(Full, AnErrorIsOneLineOnStandardErrorAndStopsTheWalk) {
  TempTree tree;
  tree.dir("t/" + kDamagedMoscow);
  tree.file("t/" + kMoscow, "a file under the repaired name");
  const auto before = tree.snapshot();
  RunResult r = full(tree, {"t"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "cyrfix-full: rename t/" + kDamagedMoscow + " t/" + kMoscow +
                       ": not a directory\n"
                       "cyrfix-full: 1 entry examined, 0 renamed, 0 merged, 0 took \"_\", 1 "
                       "folder walked\n");
  EXPECT_EQ(tree.snapshot(), before);
}

TEST(Full, APathWithATabIsQuotedSoThatScriptsCanSplitTheLine) {
  TempTree tree;
  tree.dir("t");
  tree.file("t/a\tb " + kDamagedMoscowTxt, "x");
  RunResult r = full(tree, {"t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "rename\t\"t/a\\tb " + kDamagedMoscowTxt + "\"\t\"t/a\\tb " + kMoscowTxt +
                       "\"\t866>mac\n");
}

/// The tree without the journal folder.
std::map<std::string, std::string> withoutJournals(const TempTree& tree) {
  auto snap = tree.snapshot();
  snap.erase(snap.lower_bound("t/.cyrfix-full/"), snap.upper_bound("t/.cyrfix-full/~"));
  return snap;
}

TEST(Full, UndoTakesTheRunBackExactlyAndOnlyOnce) {
  TempTree tree;
  plant(tree);
  const auto before = tree.snapshot();
  ASSERT_EQ(full(tree, {"t"}).status, 0);
  const auto afterRun = withoutJournals(tree);

  RunResult shown = full(tree, {"--undo", "-n", "t"});
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(withoutJournals(tree), afterRun) << "-n changed the tree";
  EXPECT_TRUE(shown.err.ends_with("; nothing was changed\n")) << shown.err;

  RunResult undo = full(tree, {"--undo", "t"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(undo.out, shown.out);
  EXPECT_EQ(undo.out, "rename\tt/_" + kMoscowTxt + "\tt/" + kDamagedMoscowTxt + "\n" +
                          "rename\tt/" + kDocuments + "/" + kMoscowTxt + "\tt/" + kDocuments + "/" +
                          kDamagedMoscowTxt + "\n" + "unmerge\tt/" + kDocuments + "\tt/" +
                          kDamagedDocuments + "\n" + "rename\tt/" + kDocuments + "/" +
                          kDamagedMoscowTxt + "\tt/" + kDamagedDocuments + "/" + kDamagedMoscowTxt +
                          "\n" + "rename\tt/" + kDocuments + "/_a.jpg\tt/" + kDamagedDocuments +
                          "/a.jpg\n");
  EXPECT_TRUE(
      undo.err.ends_with(": 4 entries renamed back, 1 folder unmerged, 2 lists restored, "
                         "0 entries left where they are\n"))
      << undo.err;
  EXPECT_EQ(withoutJournals(tree), before);

  RunResult again = full(tree, {"--undo", "t"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out, "");
  EXPECT_TRUE(again.err.ends_with("was taken back already; nothing to do\n")) << again.err;
  RunResult runs = full(tree, {"--runs", "t"});
  EXPECT_EQ(runs.status, 0);
  EXPECT_TRUE(
      runs.out.ends_with("\tt\t2 renamed, 1 merged, 2 moved by merges, 2 list changes"
                         "\tundone\n"))
      << runs.out;
}

TEST(Full, AnEarlierRunGoesBackOnlyWhenNoLaterRunTouchedItsEntries) {
  TempTree tree;
  tree.dir("t");
  tree.file("t/" + kDamagedMoscowTxt, "first");
  ASSERT_EQ(full(tree, {"t"}).status, 0);
  const std::string firstId = full(tree, {"--runs", "t"}).out.substr(0, 23);
  // The second run moves the list of the first again: the first cannot go back alone.
  tree.file("t/" + kDamagedMoscow, "second");
  ASSERT_EQ(full(tree, {"t"}).status, 0);
  const auto afterBoth = withoutJournals(tree);
  RunResult refused = full(tree, {"--undo=" + firstId, "t"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("take it back first; nothing was changed"), std::string::npos)
      << refused.err;
  EXPECT_EQ(withoutJournals(tree), afterBoth);

  ASSERT_EQ(full(tree, {"--undo", "t"}).status, 0);
  RunResult first = full(tree, {"--undo=" + firstId, "t"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "rename\tt/" + kMoscowTxt + "\tt/" + kDamagedMoscowTxt + "\n");
  EXPECT_FALSE(tree.exists("t/" + kListName));
}

TEST(Full, ADamagedJournalOrAJournalThatCannotBeMadeChangesNothing) {
  TempTree tree;
  tree.dir("t");
  tree.file("t/" + kDamagedMoscowTxt, "x");
  tree.file("t/.cyrfix-full", "a file where the journals go");
  const auto before = tree.snapshot();
  RunResult run = full(tree, {"t"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.starts_with(
      "cyrfix-full: cannot make the journal in t/.cyrfix-full: not a directory\n"))
      << run.err;
  EXPECT_EQ(tree.snapshot(), before);

  ::unlink(tree.path("t/.cyrfix-full").c_str());
  ASSERT_EQ(full(tree, {"t"}).status, 0);
  std::string journal;
  for (const auto& [path, value] : tree.snapshot()) {
    if (path.starts_with("t/.cyrfix-full/") && path.ends_with(".journal")) journal = path;
  }
  ASSERT_NE(journal, "");
  // Damaged in the middle, not cut short at the end.
  std::string text = tree.read(journal);
  text.insert(text.find('\n') + 1, "garbage\n");
  tree.file(journal, text);
  const auto damaged = tree.snapshot();
  RunResult undo = full(tree, {"--undo", "t"});
  EXPECT_EQ(undo.status, 1);
  EXPECT_EQ(undo.out, "");
  EXPECT_NE(undo.err.find("is damaged: line 2: an unknown record \"garbage\"; nothing was "
                          "changed"),
            std::string::npos)
      << undo.err;
  EXPECT_EQ(tree.snapshot(), damaged);
}

TEST(Full, ARefusedCommandLineSaysWhyAndExitsTwo) {
  TempTree tree;
  RunResult r = full(tree, {"-x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("cyrfix-full: ")) << r.err;
  RunResult help = full(tree, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("-n"), std::string::npos);
}

}  // namespace
}  // namespace cyrfix
