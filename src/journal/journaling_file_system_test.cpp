// The journaling file system and the undo on real temporary trees: every change is journaled
// before it is made, a journal that cannot be written stops the change, folders are named by
// their paths from the start folder, and the undo (real, or shown through the overlay) brings
// the tree back.

#include "journal/journaling_file_system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "file_system/overlay_file_system.h"
#include "journal/journal_reader.h"
#include "journal/undo.h"
#include "support/stamps.h"
#include "support/temp_tree.h"

namespace cyrfix::journal {
namespace {

using testing::TempTree;

/// A writer whose writes fail with ENOSPC once `okWrites` have gone through.
class FullDiskWriter final : public JournalWriter {
 public:
  FullDiskWriter(std::string start, int okWrites)
      : JournalWriter(posixFileSystem(), std::move(start)), left_(okWrites) {}

 protected:
  int writeAll(int fd, std::string_view bytes) override {
    if (left_-- <= 0) return ENOSPC;
    return JournalWriter::writeAll(fd, bytes);
  }

 private:
  int left_;
};

/// The one journal below `tree`'s start folder "t", parsed.
Journal readOnlyJournal(const TempTree& tree) {
  const auto files = tree.snapshot("t/.cyrfix-full");
  EXPECT_EQ(files.size(), 1u);
  Result<Journal> j = parseJournal(files.begin()->second.substr(2));
  EXPECT_TRUE(j.has_value()) << j.error().message;
  return j.has_value() ? std::move(j).value() : Journal{};
}

struct Lines final : UndoReporter {
  std::vector<std::string> lines;
  void renamedBack(std::string_view from, std::string_view to) override {
    lines.push_back("rename " + std::string(from) + " " + std::string(to));
  }
  void unmerged(std::string_view into, std::string_view folder) override {
    lines.push_back("unmerge " + std::string(into) + " " + std::string(folder));
  }
  void left(std::string_view path, std::string_view why) override {
    lines.push_back("left " + std::string(path) + ": " + std::string(why));
  }
};

/// What a merge of "t/old" into "t/new" does, call by call, and a rename and a list besides.
void mergeAndRename(FileSystem& fs, const TempTree& tree) {
  DirHandle start = fs.openPath(tree.path("t")).value();
  DirHandle old = fs.openDirAt(start, "old").value();
  DirHandle into = fs.openSearchDirAt(start, "new").value();
  ASSERT_EQ(fs.renameNoReplace(old, "a", into, "_a"), std::nullopt);
  ASSERT_EQ(fs.renameNoReplace(old, "sub", into, "sub"), std::nullopt);
  ASSERT_EQ(fs.replaceFileAt(into, "list", "combined"), std::nullopt);
  ASSERT_EQ(fs.removeFileAt(old, "list"), std::nullopt);
  ASSERT_EQ(fs.removeDirAt(start, "old"), std::nullopt);
  // A folder moved while a handle below it is open: its path follows.
  DirHandle sub = fs.openDirAt(into, "sub").value();
  ASSERT_EQ(fs.renameNoReplace(into, "sub", into, "sub2"), std::nullopt);
  ASSERT_EQ(fs.renameNoReplace(sub, "s", sub, "s2"), std::nullopt);
  ASSERT_EQ(fs.replaceFileAt(start, "list", "new list"), std::nullopt);
  // The same bytes again: nothing to journal, nothing to write.
  ASSERT_EQ(fs.replaceFileAt(start, "list", "new list"), std::nullopt);
}

void plant(const TempTree& tree) {
  tree.dir("t/old", 0750);
  tree.file("t/old/a", "a from old");
  tree.dir("t/old/sub");
  tree.file("t/old/sub/s", "s");
  tree.file("t/old/list", "old list");
  tree.dir("t/new");
  tree.file("t/new/a", "a in new");
  tree.file("t/new/list", "new's list");
}

TEST(JournalingFileSystem, JournalsEveryChangeByPathAndTheUndoTakesItBack) {
  TempTree tree;
  plant(tree);
  const auto before = tree.snapshot();
  const auto stampsBefore = testing::stamps(tree.path("t/new/a"));
  {
    JournalWriter writer(posixFileSystem(), "t");
    JournalingFileSystem fs(posixFileSystem(), writer);
    mergeAndRename(fs, tree);
    writer.finish(std::nullopt);
    EXPECT_EQ(writer.failure(), "");
  }
  const Journal journal = readOnlyJournal(tree);
  ASSERT_EQ(journal.records.size(), 8u);
  EXPECT_EQ(journal.records[0].dir, "old");
  EXPECT_EQ(journal.records[0].toDir, "new");
  EXPECT_EQ(journal.records[4].kind, Record::Kind::kRemoveDir);
  EXPECT_EQ(journal.records[4].into, "new");
  EXPECT_EQ(journal.records[4].mode & 07777, 0750u);
  EXPECT_EQ(journal.records[3].content, "old list");
  EXPECT_EQ(journal.records[6].dir, "new/sub2");
  EXPECT_EQ(journal.records[7].before, std::nullopt);
  ASSERT_TRUE(journal.end.has_value());

  // Shown first through the overlay: the same lines, nothing changed.
  Lines shown, done;
  const auto stampsOfT = testing::stamps(tree.path("t"));
  {
    OverlayFileSystem overlay(posixFileSystem());
    DirHandle start = overlay.openPath(tree.path("t")).value();
    const UndoCounts counts = undoRun(overlay, start, "t", journal, shown);
    EXPECT_EQ(counts.left, 0u);
  }
  EXPECT_EQ(testing::stamps(tree.path("t")), stampsOfT);
  DirHandle start = posixFileSystem().openPath(tree.path("t")).value();
  const UndoCounts counts = undoRun(posixFileSystem(), start, "t", journal, done);
  EXPECT_EQ(done.lines, shown.lines);
  EXPECT_EQ(done.lines, (std::vector<std::string>{
                            "rename t/new/sub2/s2 t/new/sub2/s",
                            "rename t/new/sub2 t/new/sub",
                            "unmerge t/new t/old",
                            "rename t/new/sub t/old/sub",
                            "rename t/new/_a t/old/a",
                        }));
  EXPECT_EQ(counts.renamed, 4u);
  EXPECT_EQ(counts.unmerged, 1u);
  EXPECT_EQ(counts.lists, 3u);
  auto after = tree.snapshot();
  after.erase(after.lower_bound("t/.cyrfix-full"), after.upper_bound("t/.cyrfix-full/~"));
  EXPECT_EQ(after, before);
  struct stat st;
  ASSERT_EQ(::lstat(tree.path("t/old").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u) << "the folder comes back with its bits";
  EXPECT_EQ(testing::stamps(tree.path("t/new/a")), stampsBefore);

  // Everything is back: a second undo finds every step done and says nothing.
  Lines again;
  EXPECT_EQ(undoRun(posixFileSystem(), start, "t", journal, again).left, 0u);
  EXPECT_EQ(again.lines, std::vector<std::string>());
}

// A merge inside a folder that a merge had moved: the undo makes the inner folder again and
// takes it further back with the outer move. An undo killed after that (here: a second undo
// after a whole one) must find the folder there, not make a second, empty one where the inner
// merge removed it and report its entries as gone.
TEST(JournalingFileSystem, AFolderMadeAgainAndTakenFurtherBackIsFoundThere) {
  TempTree tree;
  tree.dir("t/old/inner", 0700);
  tree.file("t/old/inner/f", "f");
  tree.dir("t/new/inner2");
  const auto before = tree.snapshot();
  {
    JournalWriter writer(posixFileSystem(), "t");
    JournalingFileSystem fs(posixFileSystem(), writer);
    DirHandle start = fs.openPath(tree.path("t")).value();
    DirHandle old = fs.openDirAt(start, "old").value();
    DirHandle into = fs.openSearchDirAt(start, "new").value();
    ASSERT_EQ(fs.renameNoReplace(old, "inner", into, "inner"), std::nullopt);
    ASSERT_EQ(fs.removeDirAt(start, "old"), std::nullopt);
    DirHandle inner = fs.openDirAt(into, "inner").value();
    DirHandle inner2 = fs.openSearchDirAt(into, "inner2").value();
    ASSERT_EQ(fs.renameNoReplace(inner, "f", inner2, "f"), std::nullopt);
    ASSERT_EQ(fs.removeDirAt(into, "inner"), std::nullopt);
    writer.finish(std::nullopt);
  }
  const Journal journal = readOnlyJournal(tree);
  DirHandle start = posixFileSystem().openPath(tree.path("t")).value();
  Lines done, again;
  EXPECT_EQ(undoRun(posixFileSystem(), start, "t", journal, done).left, 0u);
  EXPECT_EQ(undoRun(posixFileSystem(), start, "t", journal, again).left, 0u);
  EXPECT_EQ(again.lines, std::vector<std::string>());
  auto after = tree.snapshot();
  after.erase(after.lower_bound("t/.cyrfix-full"), after.upper_bound("t/.cyrfix-full/~"));
  EXPECT_EQ(after, before);
}

// A record that cannot be written stops the change it describes, whichever it is, and the
// failure names the journal and the cause.
TEST(JournalingFileSystem, AJournalThatCannotBeWrittenStopsTheChangeBeforeItIsMade) {
  for (int okWrites = 0; okWrites < 9; ++okWrites) {
    SCOPED_TRACE(okWrites);
    TempTree tree;
    plant(tree);
    FullDiskWriter writer("t", okWrites);
    JournalingFileSystem fs(posixFileSystem(), writer);
    DirHandle start = fs.openPath(tree.path("t")).value();
    DirHandle old = fs.openDirAt(start, "old").value();
    DirHandle into = fs.openSearchDirAt(start, "new").value();
    // Each change goes through only while its record (after the header) could be written.
    const std::vector<std::pair<std::string, std::function<SysStatus()>>> changes = {
        {"t/old/a", [&] { return fs.renameNoReplace(old, "a", into, "_a"); }},
        {"t/new/list", [&] { return fs.replaceFileAt(into, "list", "x"); }},
        {"t/old/list", [&] { return fs.removeFileAt(old, "list"); }},
        {"t/old/sub", [&] { return fs.renameNoReplace(old, "sub", into, "sub"); }},
        {"t/old", [&] { return fs.removeDirAt(start, "old"); }},
    };
    int written = okWrites - 1;  // the header takes the first write
    auto treeOnly = [&] {
      auto snap = tree.snapshot();
      snap.erase(snap.lower_bound("t/.cyrfix-full"), snap.upper_bound("t/.cyrfix-full/~"));
      return snap;
    };
    for (const auto& [path, change] : changes) {
      const auto before = treeOnly();
      SysStatus result = change();
      if (written-- > 0) {
        EXPECT_EQ(result, std::nullopt) << path;
        continue;
      }
      EXPECT_NE(result, std::nullopt) << path;
      EXPECT_EQ(treeOnly(), before) << path << " changed without its record";
    }
    if (okWrites > static_cast<int>(changes.size())) {
      EXPECT_EQ(writer.failure(), "");
      continue;
    }
    EXPECT_TRUE(writer.failure().starts_with("cannot write the journal t/.cyrfix-full/"))
        << writer.failure();
    EXPECT_TRUE(writer.failure().ends_with(".journal: no space left on device"))
        << writer.failure();
  }
}

TEST(JournalingFileSystem, AJournalFolderThatIsNoFolderStopsTheFirstChange) {
  TempTree tree;
  tree.dir("t");
  tree.file("t/a", "a");
  tree.file("t/.cyrfix-full", "not a folder");
  const auto before = tree.snapshot();
  JournalWriter writer(posixFileSystem(), "t");
  JournalingFileSystem fs(posixFileSystem(), writer);
  DirHandle start = fs.openPath(tree.path("t")).value();
  EXPECT_NE(fs.renameNoReplace(start, "a", start, "b"), std::nullopt);
  EXPECT_EQ(tree.snapshot(), before);
  EXPECT_EQ(writer.failure(), "cannot make the journal in t/.cyrfix-full: not a directory");
}

// Changed by hand after the run: the entry is reported once, left where it is, and everything
// else goes back.
TEST(Undo, LeavesWhatChangedSinceAndReportsItOnce) {
  TempTree tree;
  tree.dir("t/d");
  tree.file("t/a", "a");
  tree.file("t/c", "c");
  tree.file("t/d/e", "e");
  {
    JournalWriter writer(posixFileSystem(), "t");
    JournalingFileSystem fs(posixFileSystem(), writer);
    DirHandle start = fs.openPath(tree.path("t")).value();
    ASSERT_EQ(fs.renameNoReplace(start, "a", start, "b"), std::nullopt);
    ASSERT_EQ(fs.renameNoReplace(start, "c", start, "c2"), std::nullopt);
    ASSERT_EQ(fs.renameNoReplace(start, "d", start, "d2"), std::nullopt);
    DirHandle d = fs.openDirAt(start, "d2").value();
    ASSERT_EQ(fs.renameNoReplace(d, "e", d, "e2"), std::nullopt);
  }
  const Journal journal = readOnlyJournal(tree);
  tree.file("t/a", "made at the former name");
  ASSERT_EQ(::rename(tree.path("t/c2").c_str(), tree.path("t/c3").c_str()), 0);
  ASSERT_EQ(::rename(tree.path("t/d2/e2").c_str(), tree.path("t/d2/e3").c_str()), 0);
  Lines lines;
  DirHandle start = posixFileSystem().openPath(tree.path("t")).value();
  const UndoCounts counts = undoRun(posixFileSystem(), start, "t", journal, lines);
  EXPECT_EQ(lines.lines, (std::vector<std::string>{
                             "left t/d2/e2: gone since the run",
                             "rename t/d2 t/d",
                             "left t/c2: gone since the run",
                             "left t/b: its former name t/a is taken",
                         }));
  EXPECT_EQ(counts.left, 3u);
  EXPECT_EQ(tree.read("t/a"), "made at the former name");
  EXPECT_EQ(tree.read("t/b"), "a");
  EXPECT_EQ(tree.read("t/c3"), "c");
  EXPECT_EQ(tree.read("t/d/e3"), "e");
}

}  // namespace
}  // namespace cyrfix::journal
