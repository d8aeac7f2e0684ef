// The shared walk with plug-ins of the test's own: the gate every new name passes, whatever made
// it; the options by which programs walk differently (paths as given, every folder once, lists
// saved only when changed); and the folder hook that the repair gets before a folder's renames.

#include "tree_walk/scan.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "processed_list/processed_list.h"
#include "support/stamps.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::TempTree;

TEST(NameGate, OnlyAPlainNameComponentPasses) {
  struct Case {
    std::string name;
    NameCheck expected;
  };
  const Case cases[] = {
      {"x", NameCheck::kAcceptable},
      {"\xD0\x9C\xD0\xBE.txt", NameCheck::kAcceptable},
      {"_x", NameCheck::kAcceptable},
      {"..x", NameCheck::kNotAName},  // hidden
      {"", NameCheck::kNotAName},
      {".", NameCheck::kNotAName},
      {"..", NameCheck::kNotAName},
      {".git", NameCheck::kNotAName},
      {"main", NameCheck::kNotAName},
      {"processedFiles_utf8.json", NameCheck::kNotAName},
      {"a/b", NameCheck::kNotAName},
      {"/abs", NameCheck::kNotAName},
      {"../../.git/hooks/pre-commit", NameCheck::kNotAName},
      {std::string("a\0b", 3), NameCheck::kNotAName},
      {"bad\xFF", NameCheck::kNotAName},
      {"\xED\xA0\x80", NameCheck::kNotAName},  // an encoded surrogate
      {std::string(255, 'a'), NameCheck::kAcceptable},
      {std::string(256, 'a'), NameCheck::kTooLong},
      // 128 letters of two bytes: 256 bytes, past the limit though only 128 characters.
      [] {
        std::string s;
        for (int i = 0; i < 128; ++i) s += "\xD0\x96";
        return Case{s, NameCheck::kTooLong};
      }(),
  };
  for (const Case& c : cases) EXPECT_EQ(checkNewName(c.name), c.expected) << c.name;
}

/// A repair that gives whatever the test says, and remembers the folders it was shown.
class ScriptedRepair final : public Repair {
 public:
  std::function<std::optional<std::string>(std::string_view)> onRepair = [](std::string_view) {
    return std::optional<std::string>();
  };
  std::function<std::optional<std::string>(std::string_view, std::string_view)> onRecorded =
      [](std::string_view, std::string_view) { return std::optional<std::string>(); };
  std::vector<std::string> events;

  void beginFolder(const PackedListing& names, const processedFilesList&) override {
    std::string e = "begin";
    for (std::size_t i = 0; i < names.size(); ++i) e.append(" ").append(names.name(i));
    events.push_back(e);
  }
  void endFolder() override { events.push_back("end"); }
  Repaired repair(std::string_view name) override {
    events.push_back("repair " + std::string(name));
    return Repaired{onRepair(name)};
  }
  Repaired repairRecorded(std::string_view name, std::string_view original) override {
    return Repaired{onRecorded(name, original), KeepReason::kRecorded};
  }
};

/// Collects the walk's events as lines.
class Log final : public WalkReporter {
 public:
  std::vector<std::string> lines;
  std::size_t folders = 0;
  std::size_t examined = 0;

  void enteredDirectory(std::string_view) override { ++folders; }
  void started(const WalkEntry&) override { ++examined; }
  void kept(const WalkEntry& entry, KeepReason reason) override {
    lines.push_back("keep " + std::string(entry.path) + " " +
                    std::to_string(static_cast<int>(reason)));
  }
  void renamed(const WalkEntry& entry, const Repaired&, const RenameOutcome&,
               std::string_view newPath) override {
    lines.push_back("rename " + std::string(entry.path) + " " + std::string(newPath));
  }
};

std::string keepLine(const std::string& path, KeepReason reason) {
  return "keep " + path + " " + std::to_string(static_cast<int>(reason));
}

// Whatever a repair or a record proposes, a name that is no plain name of this folder is never
// given: the entry keeps its name, everything outside the folder stays as it was.
TEST(ScanGate, ANameThatIsNoPlainNameKeepsTheEntryWhereItIs) {
  const std::string bad[] = {
      "",         ".",
      "..",       ".hidden",
      "main",     std::string(kProcessedFilesName),
      "../out/x", "sub/x",
      "/tmp/x",   std::string("x\0y", 3),
      "bad\xFF",  std::string(256, 'n'),
  };
  for (const std::string& name : bad) {
    for (const bool recorded : {false, true}) {
      SCOPED_TRACE(name + (recorded ? " (recorded)" : " (repaired)"));
      TempTree tree;
      tree.dir("out");
      tree.dir("t/sub");
      tree.file("t/f", "file");
      tree.dir("t/d");
      tree.file("t/d/inside", "in d");
      if (recorded) tree.file("t/" + std::string(kProcessedFilesName), R"({"f":"o","d":"o"})");
      const auto before = testing::stamps(tree.root());
      ScriptedRepair repair;
      auto give = [&](std::string_view n) {
        return n == "f" || n == "d" ? std::optional<std::string>(name) : std::nullopt;
      };
      repair.onRepair = give;
      repair.onRecorded = [&](std::string_view n, std::string_view) { return give(n); };
      Log log;
      WalkOptions options;
      options.saveChangedListsOnly = true;  // the list itself stays as it was too
      Status err = scan(posixFileSystem(), repair, log, tree.path("t"), options);
      ASSERT_FALSE(err) << err->message;
      EXPECT_EQ(testing::stamps(tree.root()), before);
      const KeepReason why = name.size() > kMaxNameBytes && name.find('/') == std::string::npos
                                 ? KeepReason::kTooLong
                                 : KeepReason::kNotAName;
      // d, what d holds, f, sub: in listing order.
      ASSERT_EQ(log.lines.size(), 4u);
      EXPECT_EQ(log.lines[0], keepLine(tree.path("t/d"), why));
      EXPECT_EQ(log.lines[2], keepLine(tree.path("t/f"), why));
    }
  }
}

/// Builds a chain: level i holds a damaged folder "aN", which holds the next level, and the
/// folder "bN" that it repairs to, which comes after it in the listing (as a damaged Latin
/// name comes before its Cyrillic repair). Each level's repair merges "aN" into "bN".
void plantChain(const TempTree& tree, int depth) {
  std::string at = "t";
  for (int i = 0; i < depth; ++i) {
    const std::string n = std::to_string(i);
    tree.dir(at + "/b" + n);
    tree.file(at + "/b" + n + "/keep", "k");
    tree.dir(at + "/a" + n);
    at += "/a" + n;
  }
}

/// "aN" is the damaged form of "bN".
std::optional<std::string> undamage(std::string_view name) {
  if (name.starts_with('a')) return "b" + std::string(name.substr(1));
  return std::nullopt;
}

TEST(ScanOptions, AFolderThatReceivedAMergeIsWalkedOnceWhenAsked) {
  constexpr int kDepth = 30;
  for (const bool once : {false, true}) {
    SCOPED_TRACE(once ? "once" : "as cyrfix");
    TempTree tree;
    plantChain(tree, kDepth);
    ScriptedRepair repair;
    repair.onRepair = undamage;
    Log log;
    WalkOptions options;
    options.walkFoldersOnce = once;
    ASSERT_FALSE(scan(posixFileSystem(), repair, log, tree.path("t"), options));
    // The same tree comes out either way: every damaged folder merged into its twin.
    EXPECT_TRUE(tree.exists("t/b0/b1/b2/keep"));
    EXPECT_FALSE(tree.exists("t/a0"));
    if (once) {
      // The start folder and each level's folder, each once.
      EXPECT_EQ(log.folders, static_cast<std::size_t>(kDepth + 1));
    } else {
      // cyrfix walks the merged folder right after the merge and again under its own name.
      EXPECT_GT(log.folders, static_cast<std::size_t>(kDepth * kDepth / 2));
    }
  }
}

// A merge into a folder that was walked already: only the entries that moved in are walked.
TEST(ScanOptions, EntriesMergedIntoAFolderWalkedBeforeAreWalkedThere) {
  TempTree tree;
  tree.dir("t/b");
  tree.file("t/b/old", "o");
  tree.dir("t/za");
  tree.file("t/za/anew", "n");
  ScriptedRepair repair;
  // "za" repairs to "b", which comes first in the listing and is walked before the merge.
  repair.onRepair = [](std::string_view n) -> std::optional<std::string> {
    if (n == "za") return std::string("b");
    return undamage(n);
  };
  Log log;
  WalkOptions options;
  options.walkFoldersOnce = true;
  ASSERT_FALSE(scan(posixFileSystem(), repair, log, tree.path("t"), options));
  EXPECT_EQ(tree.read("t/b/bnew"), "n");
  EXPECT_EQ(tree.read("t/b/old"), "o");
  // t and t/b; the entry that moved into t/b is examined there without walking t/b again.
  EXPECT_EQ(log.folders, 2u);
  EXPECT_EQ(log.examined, 4u);  // b, za, old, anew: each once
  const std::vector<std::string> begun = [&] {
    std::vector<std::string> out;
    for (const std::string& e : repair.events) {
      if (e.starts_with("begin")) out.push_back(e);
    }
    return out;
  }();
  EXPECT_EQ(begun, (std::vector<std::string>{"begin b za", "begin old", "begin anew"}));
}

TEST(ScanOptions, AListIsSavedOnlyWhenTheWalkChangedItWhenAsked) {
  for (const bool onlyChanged : {false, true}) {
    SCOPED_TRACE(onlyChanged ? "only changed" : "as cyrfix");
    TempTree tree;
    tree.dir("t");
    tree.file("t/x", "x");
    // Hand-written, so that a rewrite shows in its bytes as well as its inode.
    const std::string list = "{ \"x\" : \"y\" }";
    tree.file("t/" + std::string(kProcessedFilesName), list);
    const auto before = testing::stamps(tree.root());
    ScriptedRepair repair;
    Log log;
    WalkOptions options;
    options.saveChangedListsOnly = onlyChanged;
    ASSERT_FALSE(scan(posixFileSystem(), repair, log, tree.path("t"), options));
    if (onlyChanged) {
      EXPECT_EQ(testing::stamps(tree.root()), before);
    } else {
      EXPECT_EQ(tree.read("t/" + std::string(kProcessedFilesName)), R"({"x":"y"})");
    }
  }
}

TEST(ScanOptions, PathsStandAsGivenWhenAsked) {
  TempTree tree;
  tree.dir("t/sub/deep");
  tree.file("t/sub/deep/f", "f");
  tree.file("t/f2", "f2");
  tree.symlink("sub/deep", "t/L");
  for (const bool clean : {true, false}) {
    ScriptedRepair repair;
    Log log;
    WalkOptions options;
    options.cleanPaths = clean;
    ASSERT_FALSE(scan(posixFileSystem(), repair, log, tree.path("t/L/.."), options));
    // The start path names t/sub: cleaned as text it would name t, and f2 where f is meant.
    const std::string start = clean ? tree.path("t") : tree.path("t/L/..");
    EXPECT_EQ(log.lines[0], keepLine(start + "/deep", KeepReason::kNotDamaged));
    EXPECT_EQ(log.lines[1], keepLine(start + "/deep/f", KeepReason::kNotDamaged));
  }
}

TEST(ScanHook, TheRepairIsShownEachFolderBeforeItsNamesAndTheFoldersNest) {
  TempTree tree;
  tree.dir("t/a");
  tree.file("t/a/x", "x");
  tree.file("t/b", "b");
  tree.dir("t/empty");
  ScriptedRepair repair;
  Log log;
  ASSERT_FALSE(scan(posixFileSystem(), repair, log, tree.path("t")));
  EXPECT_EQ(repair.events,
            (std::vector<std::string>{"begin a b empty", "repair a", "begin x", "repair x", "end",
                                      "repair b", "repair empty", "end"}));
}

}  // namespace
}  // namespace cyrfix
