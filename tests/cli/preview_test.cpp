// cyrfix-preview end to end: on a copy of the same tree it prints what cyrfix prints, exits as
// cyrfix exits, adds one summary line on standard error, and leaves its copy exactly as it was,
// also for a user who may read the tree but not write it (more such cases: dry_run_test.cpp).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/stamps.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::kDamagedA;
using testing::kDamagedM;
using testing::kRepairedA;
using testing::kRepairedM;
using testing::RunResult;
using testing::stamps;
using testing::TempTree;

constexpr const char* kSetpriv = "/usr/bin/setpriv";
const std::string kDamagedE = "e\xCC\x88";  // ë, repaired to С
const std::string kRepairedE = "\xD0\xA1";

std::string summary(const std::string& counts) {
  return "preview: " + counts + "; nothing was changed\n";
}

struct Case {
  const char* what;
  std::function<void(const TempTree&, const std::string&)> build;  // below "p/" or "r/"
  int status;
  std::string summary;
};

TEST(Preview, PrintsWhatCyrfixPrintsSummarizesAndChangesNothing) {
  const std::vector<Case> cases = {
      {"nothing to repair",
       [](const TempTree& t, const std::string& p) { t.file(p + "tree/plain", "plain"); }, 0,
       summary("0 names would change (0 folders merged, 0 names take \"_\")")},
      {"one rename",
       [](const TempTree& t, const std::string& p) { t.file(p + "tree/" + kDamagedA, "a"); }, 0,
       summary("1 name would change (0 folders merged, 0 names take \"_\")")},
      // The damaged folder merges into the repaired one; inside, the damaged file meets the
      // repaired one and takes "_". A later visit sees the list the merge would have saved.
      {"a merge and a \"_\" name",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "tree/" + kDamagedA);
         t.file(p + "tree/" + kDamagedA + "/" + kDamagedM, "moved");
         t.dir(p + "tree/" + kRepairedA);
         t.file(p + "tree/" + kRepairedA + "/" + kRepairedM, "kept");
         t.file(p + "tree/" + kDamagedE, "e");
       },
       0, summary("3 names would change (1 folder merged, 1 name takes \"_\")")},
      {"two merges, two \"_\" names",
       [](const TempTree& t, const std::string& p) {
         for (const std::string& top : {std::string("x"), std::string("y")}) {
           t.dir(p + "tree/" + top);
           t.dir(p + "tree/" + top + "/" + kDamagedA);
           t.file(p + "tree/" + top + "/" + kDamagedA + "/" + kDamagedM, top);
           t.dir(p + "tree/" + top + "/" + kRepairedA);
           t.file(p + "tree/" + top + "/" + kRepairedA + "/" + kRepairedM, top + " kept");
         }
       },
       0, summary("4 names would change (2 folders merged, 2 names take \"_\")")},
      // A folder meets a file under its repaired name: the run ends there, after one rename.
      {"an error part-way",
       [](const TempTree& t, const std::string& p) {
         t.file(p + "tree/" + kDamagedM, "m");
         t.dir(p + "tree/" + kDamagedE);
         t.file(p + "tree/" + kRepairedE, "file in the way");
       },
       1, summary("1 name would change (0 folders merged, 0 names take \"_\")")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    for (const std::string copy : {"p/", "r/"}) {
      tree.dir(copy.substr(0, 1));
      tree.dir(copy + "tree");
      c.build(tree, copy);
    }
    const auto before = stamps(tree.path("p"));
    RunResult seen = testing::runProgram(CYRFIX_PREVIEW_BINARY, {"-path", "tree"}, tree.path("p"));
    RunResult done = testing::runProgram(CYRFIX_BINARY, {"-path", "tree"}, tree.path("r"));
    EXPECT_EQ(seen.out, done.out);
    EXPECT_EQ(seen.status, done.status);
    EXPECT_EQ(seen.status, c.status);
    EXPECT_EQ(seen.err, c.summary);
    EXPECT_EQ(stamps(tree.path("p")), before);
  }
}

TEST(Preview, TakesCyrfixsCommandLineUnderItsOwnName) {
  TempTree tree;
  RunResult r =
      testing::runProgram(CYRFIX_PREVIEW_BINARY, {"-no-such-flag"}, tree.root(), "cyrfix-preview");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage of cyrfix-preview:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("nothing was changed"), std::string::npos)
      << "no walk, no summary: " << r.err;
}

// For a user who may read the tree but not write a thing in it, the preview stops where that
// user's own run of cyrfix stops, with the same message, and changes nothing.
TEST(Preview, StopsWhereCyrfixStopsForAUserWhoMayNotWriteTheTree) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the preview as another user (nobody) on a tree of root's";
  }
  if (::access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "setpriv is missing";
  TempTree tree;
  ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
  for (const std::string copy : {"p/", "r/"}) {
    tree.dir(copy.substr(0, 1));
    tree.dir(copy + "tree");
    tree.file(copy + "tree/" + kDamagedM, "m");
    tree.dir(copy + "tree/" + kDamagedA);
    tree.file(copy + "tree/" + kDamagedA + "/" + kDamagedM, "moved");
    tree.dir(copy + "tree/" + kRepairedA);
    tree.file(copy + "tree/" + kRepairedA + "/" + kRepairedM, "kept");
    tree.file(copy + "tree/" + testing::kListName, "{\"x\": \"y\"}");
  }
  const auto before = stamps(tree.path("p"));
  const auto realBefore = stamps(tree.path("r"));
  std::string why;
  std::optional<RunResult> seen =
      testing::runUnprivileged(CYRFIX_PREVIEW_BINARY, {"-path", "tree"}, tree.path("p"), why);
  std::optional<RunResult> done =
      testing::runUnprivileged(CYRFIX_BINARY, {"-path", "tree"}, tree.path("r"), why);
  if (!seen || !done) GTEST_SKIP() << why;
  EXPECT_EQ(done->status, 1) << done->out;
  EXPECT_EQ(seen->status, 1) << seen->out;
  EXPECT_EQ(seen->out, done->out);
  // The merge of the damaged folder is refused at its first entry.
  EXPECT_EQ(testing::lastLine(seen->out), "rename tree/" + kDamagedA + "/" + kDamagedM + " tree/" +
                                              kRepairedA + "/" + kDamagedM + ": permission denied");
  EXPECT_EQ(seen->err, summary("0 names would change (0 folders merged, 0 names take \"_\")"));
  EXPECT_EQ(stamps(tree.path("p")), before);
  EXPECT_EQ(stamps(tree.path("r")), realBefore) << "nobody changed root's tree";
}

}  // namespace
}  // namespace cyrfix
