// Symbolic links inside the tree are never followed: a link is renamed like a file when its own
// name needs repair, and nothing outside the tree is read as part of the walk, moved or written,
// whatever the link points to and whatever its name clashes with. Every test keeps a directory
// outside the tree, full of damaged names, and checks it byte for byte afterwards.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::lastLine;
using testing::RunResult;
using testing::TempTree;
using testing::userContents;

using testing::kDamagedA;
using testing::kDamagedM;
using testing::kRepairedA;
using testing::kRepairedM;
const std::string& kList = testing::kListName;

/// A directory outside the tree that the walk would rename and merge throughout if it ever got
/// in: a damaged-name directory of damaged files, a damaged subdirectory and a list.
class Outside {
 public:
  Outside() {
    dir.dir(kDamagedM);
    dir.file(kDamagedM + "/" + kDamagedA + ".txt", "outside file");
    dir.file(kDamagedM + "/" + kRepairedA + ".txt", "outside clash");
    dir.dir(kDamagedM + "/" + kDamagedA);
    dir.file(kDamagedM + "/" + kDamagedA + "/" + kDamagedM, "outside deep");
    dir.file(kDamagedM + "/" + kList, "{\"x\":\"y\"}");
    dir.file("target.txt", "an outside file");
    before = dir.snapshot();
  }
  /// The damaged-name directory's absolute path.
  std::string damagedDir() const { return dir.path(kDamagedM); }
  TempTree dir;
  std::map<std::string, std::string> before;
};

RunResult run(const TempTree& tree) {
  return testing::runProgram(CYRFIX_BINARY, {"-path", "t"}, tree.root());
}

TEST(Symlinks, ALinkOutOfTheTreeIsRenamedAndNeverEntered) {
  Outside outside;
  TempTree tree;
  tree.dir("t");
  tree.symlink(outside.damagedDir(), "t/" + kDamagedA);

  RunResult r = run(tree);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("opening"), std::string::npos) << "a link was walked into";
  EXPECT_NE(r.out.find(".. udpated name " + kRepairedA + "\n"), std::string::npos);
  EXPECT_EQ(tree.snapshot("t")[kRepairedA], "l -> " + outside.damagedDir());
  EXPECT_EQ(outside.dir.snapshot(), outside.before);
}

TEST(Symlinks, ClashesWithLinksFailWithoutMovingAnythingAcrossTheEdge) {
  struct Case {
    const char* what;
    std::string line;  // empty: the run succeeds
    void (*make)(const TempTree&, const Outside&);
    void (*check)(const TempTree&, const Outside&) = nullptr;  // the outcome of a success
  };
  const Case cases[] = {
      // A damaged directory whose repaired name is a link to an outside directory: merging
      // would move the tree's files out through the link.
      {"a directory meets a link to a directory",
       "rename t/" + kDamagedM + " t/" + kRepairedM + ": not a directory",
       [](const TempTree& t, const Outside& o) {
         t.dir("t/" + kDamagedM);
         t.file("t/" + kDamagedM + "/" + kDamagedA, "inside the tree");
         t.symlink(o.damagedDir(), "t/" + kRepairedM);
       }},
      // A damaged link to an outside directory whose repaired name is a real directory:
      // merging would empty the outside directory into the tree.
      {"a link to a directory meets a directory",
       "rename t/" + kDamagedM + " t/" + kRepairedM + ": file exists",
       [](const TempTree& t, const Outside& o) {
         t.symlink(o.damagedDir(), "t/" + kDamagedM);
         t.dir("t/" + kRepairedM);
         t.file("t/" + kRepairedM + "/" + kRepairedA, "inside the tree");
       }},
      // A damaged link to an outside file whose repaired name is held by a file: the link
      // takes "_" like any file; the outside file is not touched.
      {"a link to a file meets a file", "",
       [](const TempTree& t, const Outside& o) {
         t.symlink(o.dir.path("target.txt"), "t/" + kDamagedA);
         t.file("t/" + kRepairedA, "inside the tree");
       },
       [](const TempTree& t, const Outside& o) {
         EXPECT_EQ(t.snapshot("t")["_" + kRepairedA], "l -> " + o.dir.path("target.txt"));
         EXPECT_EQ(t.read("t/" + kRepairedA), "inside the tree");
       }},
      // The list itself is a link to an outside file: it is never read or written through
      // the link, and the walk stops there before anything in that folder is renamed.
      {"the list is a link to an outside file",
       "open t/" + kList + ": too many levels of symbolic links",
       [](const TempTree& t, const Outside& o) {
         t.file("t/" + kDamagedA, "inside the tree");
         t.symlink(o.dir.path(kDamagedM + "/" + kList), "t/" + kList);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Outside outside;
    TempTree tree;
    tree.dir("t");
    c.make(tree, outside);
    const auto before = tree.snapshot();
    const auto contents = userContents(tree);

    RunResult r = run(tree);
    EXPECT_EQ(outside.dir.snapshot(), outside.before);
    EXPECT_EQ(userContents(tree), contents);
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0) << lastLine(r.out);
      if (c.check) c.check(tree, outside);
    } else {
      EXPECT_EQ(lastLine(r.out), c.line);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(tree.snapshot(), before);
    }
  }
}

}  // namespace
}  // namespace cyrfix
