/*
 * Tests rename against the real file system on a temporary tree. HookedFileSystem puts a hook in
 * front of each call that changes the tree, so a test can inject an error or play a racing process
 * between the probe and the move. FoldingFileSystem makes two spellings of "й" one name, the way a
 * folding volume does. A table of cases covers each pairing of file, directory and link, and
 * merges that succeed or stop partway. RenameListsTest checks how two list files meeting in a
 * merge are combined. Most runs also check that no file content was lost or duplicated, whatever
 * the result.
 */
#include "tree_walk/rename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "processed_list/processed_list.h"
#include "shared/path.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"
#include "tree_walk/listing.h"

namespace cyrfix {
namespace {

using testing::TempTree;
using Snapshot = std::map<std::string, std::string>;

/// The real file system, with a hook in front of every call that changes the tree, so that a
/// test can inject a fault or play another process acting between two of our calls.
class HookedFileSystem : public testing::ForwardingFileSystem {
 public:
  using RenameHook = std::function<SysStatus(const std::string& from, const std::string& to)>;
  using NameHook = std::function<SysStatus(const std::string& name)>;
  using StatHook = std::function<SysStatus(const std::string& name, bool follow)>;

  // A hook may also change the tree itself and then return nothing. That is how tests play a
  // racing process: the real call runs next and sees the change.
  RenameHook beforeRename;   // a non-empty result is returned instead of renaming
  NameHook beforeRemoveDir;  // likewise for removeDirAt
  NameHook beforeOpenDir;    // likewise for openDirAt and openSearchDirAt
  StatHook beforeStat;       // likewise for statAt
  // Filled only after the real rename succeeds, so a refused or hooked-off rename leaves no trace.
  // MergeMovesEntriesInAscendingByteOrder reads the order of moves from it.
  std::vector<std::pair<std::string, std::string>> renames;  // every rename that went through

  // Both directory openings share beforeOpenDir, so a test that refuses a name refuses it
  // whichever of the two openings the code uses.
  SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) override {
    if (beforeOpenDir) {
      if (SysStatus err = beforeOpenDir(name)) return unexpected(*err);
    }
    return real_.openDirAt(dir, name);
  }
  SysResult<DirHandle> openSearchDirAt(const DirHandle& dir, const std::string& name) override {
    if (beforeOpenDir) {
      if (SysStatus err = beforeOpenDir(name)) return unexpected(*err);
    }
    return real_.openSearchDirAt(dir, name);
  }
  // The hook is also given `follow`, so a test could fail only the lstat or only the query that
  // follows the link. The faults shown here ignore it.
  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
    if (beforeStat) {
      if (SysStatus err = beforeStat(name, follow)) return unexpected(*err);
    }
    return real_.statAt(dir, name, follow);
  }
  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override {
    if (beforeRename) {
      if (SysStatus err = beforeRename(fromName, toName)) return err;
    }
    SysStatus result = real_.renameNoReplace(fromDir, fromName, toDir, toName);
    if (!result) renames.emplace_back(fromName, toName);
    return result;
  }
  SysStatus removeDirAt(const DirHandle& dir, const std::string& name) override {
    if (beforeRemoveDir) {
      if (SysStatus err = beforeRemoveDir(name)) return err;
    }
    return real_.removeDirAt(dir, name);
  }
};

// "и" followed by the combining breve, and the composed "й"; likewise for the capitals.
const std::string kShortIDecomposed = "\xD0\xB8\xCC\x86";
const std::string kShortIComposed = "\xD0\xB9";
const std::string kCapitalShortIDecomposed = "\xD0\x98\xCC\x86";
const std::string kCapitalShortIComposed = "\xD0\x99";

// Each search starts again after the inserted text, so a `to` that contains `from` is not replaced
// again and cannot loop. For example, replaceAll("aa", "a", "ba") gives "baba".
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
  return s;
}

/// The name under which a folding file system files `name`.
std::string fold(const std::string& name) {
  // Only decomposed spellings are rewritten to composed ones, so two names fold equal exactly when
  // they differ only in how their "й" or "Й" is spelt.
  return replaceAll(replaceAll(name, kShortIDecomposed, kShortIComposed), kCapitalShortIDecomposed,
                    kCapitalShortIComposed);
}

/// A file system that treats the composed and the decomposed spelling of "й" as one name, as
/// a macOS volume does: a name finds the entry stored under either spelling, and renaming an
/// entry to another spelling of its own name changes the stored spelling. `refuseSelf` plays
/// a no-replace rename that refuses that, seeing the entry itself at the target.
class FoldingFileSystem final : public HookedFileSystem {
 public:
  // The parameterized folding tests run with both values, so rename must succeed whether the
  // system renames onto the entry itself or refuses with EEXIST.
  bool refuseSelf = false;

  // Every query first resolves the name to its stored spelling, so the real file system, which
  // does not fold, finds the entry under either spelling.
  SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) override {
    return real_.openDirAt(dir, resolve(dir, name));
  }
  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
    return real_.statAt(dir, resolve(dir, name), follow);
  }
  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override {
    const std::string source = resolve(fromDir, fromName);
    // A target found under any spelling counts as taken. Only the entry's own stored name in the
    // same directory may pass, and only while refuseSelf is false.
    if (std::optional<std::string> target = stored(toDir, toName)) {
      const bool itself = sameDirectory(fromDir, toDir) && *target == source;
      if (!itself || refuseSelf) return SysError{"rename", EEXIST};
    }
    // The real call gets the stored source name but the requested target spelling. It sees two
    // different byte strings, so it moves the entry and changes the spelling that is stored.
    SysStatus result = real_.renameNoReplace(fromDir, source, toDir, toName);
    if (!result) renames.emplace_back(fromName, toName);
    return result;
  }
  // No occupancy check at all: rename calls this only after it has found that the target is the
  // entry itself.
  SysStatus renameSameEntry(const DirHandle& dir, const std::string& fromName,
                            const std::string& toName) override {
    const std::string source = resolve(dir, fromName);
    SysStatus result = real_.renameSameEntry(dir, source, toName);
    if (!result) renames.emplace_back(fromName, toName);
    return result;
  }
  SysStatus removeDirAt(const DirHandle& dir, const std::string& name) override {
    return real_.removeDirAt(dir, resolve(dir, name));
  }
  SysStatus removeFileAt(const DirHandle& dir, const std::string& name) override {
    return real_.removeFileAt(dir, resolve(dir, name));
  }

 private:
  // An exact match wins first; otherwise the first listed name that folds equal is returned. When
  // both spellings exist as separate entries, each name finds itself by the exact lookup.
  std::optional<std::string> stored(const DirHandle& dir, const std::string& name) {
    if (real_.statAt(dir, name, false)) return name;
    auto names = real_.readNames(dir);
    if (names) {
      for (const std::string& n : *names) {
        if (fold(n) == fold(name)) return n;
      }
    }
    return std::nullopt;
  }
  // A name with no stored match passes through unchanged, so a missing entry still gets the real
  // system's own error.
  std::string resolve(const DirHandle& dir, const std::string& name) {
    return stored(dir, name).value_or(name);
  }
  // Compares the device and inode of the two open handles, because two handles to one directory
  // are different objects. A failed fstat counts as different.
  static bool sameDirectory(const DirHandle& a, const DirHandle& b) {
    struct stat sa, sb;
    return ::fstat(a.fd(), &sa) == 0 && ::fstat(b.fd(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
  }
};

class RenameTest : public ::testing::Test {
 protected:
  /// Renames the top-level entry `fileName` of the tree to `updated`, and checks that no
  /// file's content was lost or duplicated on the way, whatever the result.
  Status run(const std::string& fileName, const std::string& updated) {
    return run(posixFileSystem(), fileName, updated);
  }
  Status run(FileSystem& fs, const std::string& fileName, const std::string& updated) {
    return run(fs, tree.root(), fileName, updated);
  }
  Status run(FileSystem& fs, const std::string& rootDir, const std::string& fileName,
             const std::string& updated) {
    // The count is taken over the whole tree, so a rename may move content but must never change
    // how often each content occurs, even when it fails halfway.
    const auto before = tree.contentsCount();
    Status result = renameOnly(fs, rootDir, fileName, updated);
    EXPECT_EQ(tree.contentsCount(), before) << "a file was lost or duplicated";
    return result;
  }
  /// The rename alone, for tests whose hooks add files of their own.
  Status renameOnly(FileSystem& fs, const std::string& rootDir, const std::string& fileName,
                    const std::string& updated) {
    Result<RenameOutcome> outcome = renameWithOutcome(fs, rootDir, fileName, updated);
    if (!outcome) return outcome.error();
    return std::nullopt;
  }
  /// The rename as the walk calls it: through a handle whose names a listing has already read
  /// to the end.
  Result<RenameOutcome> renameWithOutcome(FileSystem& fs, const std::string& rootDir,
                                          const std::string& fileName, const std::string& updated) {
    // The handle always opens the tree's root. `rootDir` changes only the paths in messages, which
    // the removal-message test relies on.
    Result<DirHandle> root = openStartDir(fs, tree.root());
    if (!root) return unexpected(root.error());
    // Reading the listing to its end first puts the handle in the state the walk leaves it.
    // holdsExactName must still see every name on such a handle.
    if (Result<std::vector<DirEntry>> listed = list(fs, *root, tree.root()); !listed) {
      return unexpected(listed.error());
    }
    return rename(fs, *root, rootDir, fileName, updated);
  }

  // Turns success (no status) into "success" so that every case compares one string, whether it
  // passes or fails.
  std::string message(const Status& status) { return status ? status->message : "success"; }
  std::string p(const std::string& rel) { return tree.path(rel); }

  TempTree tree;
};

// Every case renames "old" to "new" at the top of a tree built by `build`.
struct Case {
  const char* title;
  std::function<void(const TempTree&)> build;
  // "success", or the message with OLD and NEW standing for the paths of "old" and "new".
  std::string outcome;
  // The tree afterwards; empty when nothing may change.
  Snapshot after;
};

// "_NEW" is replaced before "NEW". Done the other way round, "_NEW" would become "_" followed by
// the full path of "new" instead of the path of "_new".
std::string expand(std::string text, const TempTree& tree) {
  text = replaceAll(text, "OLD", tree.path("old"));
  text = replaceAll(text, "_NEW", tree.path("_new"));
  return replaceAll(text, "NEW", tree.path("new"));
}

// Each case is built on a freshly made root. An empty `after` means the tree must equal its
// snapshot from before the rename. In snapshots, a key ending in "/" is a directory, "f:" a file's
// content and "l -> " a link's target.
const Case kCases[] = {
    {"nothing under the new name: moved",
     [](const TempTree& t) { t.file("old", "O"); },
     "success",
     {{"new", "f:O"}}},
    {"a dangling link at OLD with nothing under the new name is moved",
     [](const TempTree& t) { t.symlink("nowhere", "old"); },
     "success",
     {{"new", "l -> nowhere"}}},
    {"old missing, nothing under the new name",
     [](const TempTree& t) { t.file("other", "X"); },
     "rename OLD NEW: no such file or directory",
     {}},
    {"file meets file: two underscores deep",
     [](const TempTree& t) {
       // "new" and "_new" are both files, so the chain passes both and the old file lands at
       // "__new".
       t.file("old", "O");
       t.file("new", "N");
       t.file("_new", "N1");
     },
     "success",
     {{"new", "f:N"}, {"_new", "f:N1"}, {"__new", "f:O"}}},
    {"file meets a dangling link: takes the underscore past it",
     [](const TempTree& t) {
       t.file("old", "O");
       // A dangling link is something: the lstat finds it and only following it fails with ENOENT.
       // It counts as a non-directory, so the file takes "_new".
       t.symlink("nowhere", "new");
     },
     "success",
     {{"new", "l -> nowhere"}, {"_new", "f:O"}}},
    {"link to a file meets a file: takes the underscore",
     [](const TempTree& t) {
       // The old entry's kind is taken by following it, so a link to a file counts as a
       // non-directory. It takes "_new" and stays a link.
       t.file("target", "T");
       t.symlink("target", "old");
       t.file("new", "N");
     },
     "success",
     {{"target", "f:T"}, {"new", "f:N"}, {"_new", "l -> target"}}},
    {"the underscore chain stops at a directory",
     [](const TempTree& t) {
       t.file("old", "O");
       t.file("new", "N");
       // The chain reaches "_new", a directory. A file against a directory is refused with EEXIST,
       // and nothing moves.
       t.dir("_new");
     },
     "rename OLD _NEW: file exists",
     {}},
    {"hard links are separate entries: the underscore",
     [](const TempTree& t) {
       t.file("old", "O");
       // The hard link shares device and inode with "old". rename therefore asks holdsExactName,
       // finds "new" listed byte for byte, and treats it as a real clash.
       ASSERT_EQ(::link(t.path("old").c_str(), t.path("new").c_str()), 0);
     },
     "success",
     {{"new", "f:O"}, {"_new", "f:O"}}},
    {"file meets directory",
     [](const TempTree& t) {
       t.file("old", "O");
       // A file meeting a directory can neither merge nor take "_", so the move is refused with
       // EEXIST.
       t.dir("new");
       t.file("new/x", "X");
     },
     "rename OLD NEW: file exists",
     {}},
    {"directory meets file",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/x", "X");
       // The target is not a directory while the source is, so takenTargetErrno gives ENOTDIR.
       t.file("new", "N");
     },
     "rename OLD NEW: not a directory",
     {}},
    {"directory meets a dangling link",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/x", "X");
       // The dangling link counts as a non-directory, so the directory meets it just as it would
       // meet a file (ENOTDIR).
       t.symlink("nowhere", "new");
     },
     "rename OLD NEW: not a directory",
     {}},
    {"a dangling link at OLD while something is at NEW",
     [](const TempTree& t) {
       // "new" exists, so the direct move is skipped. The old probe's ENOENT, from following the
       // dangling link, then fails first as a stat of OLD.
       t.symlink("nowhere", "old");
       t.file("new", "N");
     },
     "stat OLD: no such file or directory",
     {}},
    {"old missing while something is at NEW",
     [](const TempTree& t) { t.file("new", "N"); },
     "stat OLD: no such file or directory",
     {}},
    {"a link loop at NEW",
     [](const TempTree& t) {
       t.file("old", "O");
       // A link to itself: the lstat succeeds but following it fails with ELOOP. That error is
       // reported because it is not the ENOENT of a dangling link.
       t.symlink("new", "new");
     },
     "stat NEW: too many levels of symbolic links",
     {}},
    {"a link loop at NEW and OLD missing: the old query's failure wins",
     [](const TempTree& t) { t.symlink("new", "new"); },
     "stat OLD: no such file or directory",
     {}},
    {"a link to a directory at OLD meets a directory: no merge",
     [](const TempTree& t) {
       t.dir("elsewhere");
       t.file("elsewhere/e", "E");
       t.symlink("elsewhere", "old");
       t.dir("new");
       // Following links, both sides are directories, but the old entry itself is a link, so there
       // is no merge. The target is a real directory, which gives EEXIST.
       t.file("new/n", "N");
     },
     "rename OLD NEW: file exists",
     {}},
    {"a directory meets a link to a directory at NEW: no merge",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/o", "O");
       t.dir("elsewhere");
       t.file("elsewhere/e", "E");
       // The target entry is a link, not a directory by lstat, while the source is a real
       // directory, so the error is ENOTDIR.
       t.symlink("elsewhere", "new");
     },
     "rename OLD NEW: not a directory",
     {}},
    {"links to directories on both sides: no merge",
     [](const TempTree& t) {
       t.dir("a");
       t.file("a/x", "A");
       t.dir("b");
       t.file("b/x", "B");
       t.symlink("a", "old");
       // Both sides lead to directories, so the underscore branch is not taken either. Two link
       // entries, neither a directory, give EEXIST.
       t.symlink("b", "new");
     },
     "rename OLD NEW: file exists",
     {}},
    {"a file meets a link to a directory: not replaced",
     [](const TempTree& t) {
       t.file("old", "O");
       t.dir("elsewhere");
       // The target leads to a directory and the source does not, so this is the last branch: two
       // non-directory entries by lstat, EEXIST.
       t.symlink("elsewhere", "new");
     },
     "rename OLD NEW: file exists",
     {}},
    {"a link to a directory meets a file: not replaced",
     [](const TempTree& t) {
       t.dir("elsewhere");
       t.file("elsewhere/e", "E");
       t.symlink("elsewhere", "old");
       // Here the source leads to a directory and the target does not. The source entry is only a
       // link, so the error is EEXIST rather than ENOTDIR.
       t.file("new", "N");
     },
     "rename OLD NEW: file exists",
     {}},
    {"merge of an empty directory: it is removed",
     [](const TempTree& t) {
       t.dir("old");
       t.dir("new");
       // An empty old directory moves nothing and is then removed.
       t.file("new/x", "X");
     },
     "success",
     {{"new/", "d"}, {"new/x", "f:X"}}},
    {"merge: every kind of entry moves, the old directory goes",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/a", "A");
       t.dir("old/b");
       t.file("old/b/inner", "I");
       t.symlink("a", "old/c");
       t.symlink("nowhere", "old/d");
       t.dir("new");
       // A merge moves entries by their lstat kind: the links "c" and "d" move as links with their
       // targets unchanged, and the subdirectory "b" moves whole.
       t.file("new/e", "E");
     },
     "success",
     {{"new/", "d"},
      {"new/a", "f:A"},
      {"new/b/", "d"},
      {"new/b/inner", "f:I"},
      {"new/c", "l -> a"},
      {"new/d", "l -> nowhere"},
      {"new/e", "f:E"}}},
    {"merge stops at a directory meeting a directory",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/a", "A");
       t.dir("old/m");
       t.file("old/m/inner", "I");
       t.file("old/z", "Z");
       t.dir("new");
       // Entries move in ascending byte order. "a" moves before the clash at "m", "z" is never
       // reached, and the old directory stays.
       t.dir("new/m");
     },
     "rename OLD/m NEW/m: file exists",
     {{"new/", "d"},
      {"new/a", "f:A"},
      {"new/m/", "d"},
      {"old/", "d"},
      {"old/m/", "d"},
      {"old/m/inner", "f:I"},
      {"old/z", "f:Z"}}},
    {"merge stops at a file meeting a directory",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/a", "A");
       t.file("old/m", "M");
       t.file("old/z", "Z");
       t.dir("new");
       // Inside a merge, a file meeting a directory is refused with EEXIST, as at the top level.
       t.dir("new/m");
     },
     "rename OLD/m NEW/m: file exists",
     {{"new/", "d"},
      {"new/a", "f:A"},
      {"new/m/", "d"},
      {"old/", "d"},
      {"old/m", "f:M"},
      {"old/z", "f:Z"}}},
    {"merge stops at a directory meeting a file",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/a", "A");
       t.dir("old/m");
       t.file("old/z", "Z");
       t.dir("new");
       // A directory meeting a file inside a merge gives ENOTDIR.
       t.file("new/m", "M");
     },
     "rename OLD/m NEW/m: not a directory",
     {{"new/", "d"},
      {"new/a", "f:A"},
      {"new/m", "f:M"},
      {"old/", "d"},
      {"old/m/", "d"},
      {"old/z", "f:Z"}}},
    {"merge: a link to a directory meeting a directory is a non-directory",
     [](const TempTree& t) {
       t.dir("old");
       // A link to "/" is a non-directory by lstat. Meeting the directory "m", it is refused with
       // EEXIST, so nothing outside the tree is followed. "m" is the only entry, so nothing moves
       // at all.
       t.symlink("/", "old/m");
       t.dir("new");
       t.dir("new/m");
     },
     "rename OLD/m NEW/m: file exists",
     {}},
    {"merge: file clashes take underscores inside the receiving directory",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/_f", "OLD_F");
       t.file("old/f", "OLD_F2");
       t.symlink("f", "old/l");
       t.file("old/s", "OLD_S");
       t.dir("new");
       t.file("new/f", "NEW_F");
       t.file("new/l", "NEW_L");
       // In byte order "_f" moves first and lands at "_f". "f" then finds "f" and "_f" taken and
       // goes to "__f". The link "l" meets a file and takes "_l", and "s" meets a dangling link
       // and takes "_s".
       t.symlink("nowhere", "new/s");
     },
     "success",
     {{"new/", "d"},
      {"new/_f", "f:OLD_F"},
      {"new/__f", "f:OLD_F2"},
      {"new/f", "f:NEW_F"},
      {"new/l", "f:NEW_L"},
      {"new/_l", "l -> f"},
      {"new/s", "l -> nowhere"},
      {"new/_s", "f:OLD_S"}}},
    {"merge: the underscore chain stops at a directory",
     [](const TempTree& t) {
       t.dir("old");
       t.file("old/a", "A");
       t.file("old/f", "F");
       t.dir("new");
       t.file("new/f", "NEW_F");
       // "_f" in the receiving directory is a directory, so the chain for "f" stops there with
       // EEXIST after "a" has moved.
       t.dir("new/_f");
     },
     "rename OLD/f NEW/_f: file exists",
     {{"new/", "d"},
      {"new/a", "f:A"},
      {"new/f", "f:NEW_F"},
      {"new/_f/", "d"},
      {"old/", "d"},
      {"old/f", "f:F"}}},
};

TEST_F(RenameTest, Cases) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.title);
    // The root is removed and made again for each case, so no case sees another's entries.
    TempTree::removeAll(tree.root());
    ASSERT_EQ(::mkdir(tree.root().c_str(), 0755), 0);
    c.build(tree);
    const Snapshot before = tree.snapshot();
    Status result = run("old", "new");
    EXPECT_EQ(message(result), expand(c.outcome, tree));
    EXPECT_EQ(tree.snapshot(), c.after.empty() ? before : c.after);
  }
}

TEST_F(RenameTest, MergeMovesEntriesInAscendingByteOrder) {
  tree.dir("old");
  for (const char* name : {"я", "b", "B", "_", "a", "ab", "Б"})
    tree.file(std::string("old/") + name, name);
  tree.dir("new");
  HookedFileSystem fs;
  EXPECT_EQ(run(fs, "old", "new"), std::nullopt);
  std::vector<std::string> order;
  for (const auto& [from, to] : fs.renames) {
    // No name clashes here, so every entry keeps its name.
    EXPECT_EQ(from, to);
    order.push_back(from);
  }
  // Byte order: uppercase ASCII, then "_", then lowercase, then the Cyrillic letters, whose UTF-8
  // bytes are all above ASCII.
  EXPECT_EQ(order, (std::vector<std::string>{"B", "_", "a", "ab", "b", "Б", "я"}));
  EXPECT_FALSE(tree.exists("old"));
}

TEST_F(RenameTest, UnderscoreChainEndsAtTheNameLengthLimit) {
  // Every prefixed name up to 255 bytes is taken, so the chain reaches 256 bytes. It stops with
  // ENAMETOOLONG, reported as a stat of that name and decided without asking the system.
  const std::string repaired(250, 'n');
  tree.file("old", "O");
  for (int prefix = 0; prefix <= 5; ++prefix) {  // names of 250 to 255 bytes
    tree.file(std::string(prefix, '_') + repaired, std::to_string(prefix));
  }
  const Snapshot before = tree.snapshot();
  Status result = run("old", repaired);
  EXPECT_EQ(message(result), "stat " + p(std::string(6, '_') + repaired) + ": file name too long");
  EXPECT_EQ(tree.snapshot(), before);
}

TEST_F(RenameTest, UnderscoreChainInAMergeEndsAtTheNameLengthLimit) {
  // The same limit applies to the chain inside a merge. The tree stays unchanged because the one
  // entry fails before it moves.
  const std::string name(250, 'n');
  tree.dir("old");
  tree.file("old/" + name, "O");
  tree.dir("new");
  for (int prefix = 0; prefix <= 5; ++prefix) {
    tree.file("new/" + std::string(prefix, '_') + name, std::to_string(prefix));
  }
  const Snapshot before = tree.snapshot();
  Status result = run("old", "new");
  EXPECT_EQ(message(result),
            "stat " + p("new/" + std::string(6, '_') + name) + ": file name too long");
  EXPECT_EQ(tree.snapshot(), before);
}

TEST_F(RenameTest, LateClashWithAFileTakesTheUnderscore) {
  tree.file("old", "O");
  HookedFileSystem fs;
  // Creating "new" once, inside the first rename, makes the no-replace rename refuse with EEXIST.
  // The retry sees a file, takes "_new" and succeeds. `raced` proves the race was played.
  bool raced = false;
  // Another process creates "new" after the check found nothing there.
  fs.beforeRename = [&](const std::string&, const std::string& to) -> SysStatus {
    if (to == "new" && !raced) {
      raced = true;
      tree.file("new", "RACER");
    }
    return std::nullopt;
  };
  EXPECT_EQ(renameOnly(fs, tree.root(), "old", "new"), std::nullopt);
  EXPECT_TRUE(raced);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new", "f:RACER"}, {"_new", "f:O"}}));
}

TEST_F(RenameTest, LateClashWithADirectoryMerges) {
  tree.dir("old");
  tree.file("old/a", "A");
  HookedFileSystem fs;
  bool raced = false;
  // After the late clash, the second pass sees two real directories and merges "old" into the
  // racer's "new".
  fs.beforeRename = [&](const std::string& from, const std::string& to) -> SysStatus {
    if (from == "old" && to == "new" && !raced) {
      raced = true;
      tree.dir("new");
      tree.file("new/b", "B");
    }
    return std::nullopt;
  };
  EXPECT_EQ(renameOnly(fs, tree.root(), "old", "new"), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new/", "d"}, {"new/a", "f:A"}, {"new/b", "f:B"}}));
}

TEST_F(RenameTest, LateClashInsideAMergeTakesTheUnderscore) {
  tree.dir("old");
  tree.file("old/a", "A");
  tree.dir("new");
  HookedFileSystem fs;
  bool raced = false;
  // The hook fires on the move of "a" inside the merge. mergeEntry's own retry finds a file there
  // and takes "_a".
  fs.beforeRename = [&](const std::string&, const std::string& to) -> SysStatus {
    if (to == "a" && !raced) {
      raced = true;
      tree.file("new/a", "RACER");
    }
    return std::nullopt;
  };
  EXPECT_EQ(renameOnly(fs, tree.root(), "old", "new"), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new/", "d"}, {"new/a", "f:RACER"}, {"new/_a", "f:A"}}));
}

TEST_F(RenameTest, ClashThatKeepsComingBackEndsWithFileExists) {
  tree.file("old", "O");
  HookedFileSystem fs;
  // A target that the check never sees but the rename always refuses.
  fs.beforeRename = [](const std::string&, const std::string&) -> SysStatus {
    return SysError{"rename", EEXIST};
  };
  EXPECT_EQ(message(run(fs, "old", "new")),
            "rename " + p("old") + " " + p("new") + ": file exists");
  EXPECT_TRUE(tree.exists("old"));
}

TEST_F(RenameTest, RemovalMessageSplitsTheOldPathAtItsLastSlash) {
  tree.dir("old");
  tree.dir("new");
  HookedFileSystem fs;
  // The merge is empty, so removing "old" is the only step that fails. Refusing it with EBUSY
  // leaves "old" in place for the next form.
  fs.beforeRemoveDir = [](const std::string&) -> SysStatus { return SysError{"unlinkat", EBUSY}; };
  // The directory path is only used for messages, so each form can be tried on one tree. It is
  // named as the caller gives it (the walk gives cyrfix's paths cleaned, and cyrfix-full's as
  // the user wrote them), the entry's name appended.
  struct Form {
    std::string rootDir;
    std::string message;
  };
  // For "" the message is "./old", the same as for ".". For "/" the joined path's only slash is
  // its first character, so unlinkPath adds another and gives "//old". Other forms are kept as
  // written.
  const Form forms[] = {
      {".", "unlinkat ./old: resource busy"},
      {"", "unlinkat ./old: resource busy"},
      {"/", "unlinkat //old: resource busy"},
      {"a/b/", "unlinkat a/b/old: resource busy"},
      {"/a/../c", "unlinkat /a/../c/old: resource busy"},
  };
  for (const Form& form : forms) {
    EXPECT_EQ(message(run(fs, form.rootDir, "old", "new")), form.message) << form.rootDir;
    EXPECT_TRUE(tree.exists("old"));
  }
}

TEST_F(RenameTest, OldDirectoryAlreadyGoneCountsAsRemoved) {
  tree.dir("old");
  tree.file("old/a", "A");
  tree.dir("new");
  HookedFileSystem fs;
  // The hook removes "old" first and lets the real rmdir run. That rmdir fails with ENOENT, which
  // merge counts as done.
  fs.beforeRemoveDir = [&](const std::string&) -> SysStatus {
    ::rmdir(tree.path("old").c_str());  // someone else removed it first
    return std::nullopt;
  };
  EXPECT_EQ(run(fs, "old", "new"), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new/", "d"}, {"new/a", "f:A"}}));
}

TEST_F(RenameTest, EntryCreatedInTheOldDirectoryDuringAMergeKeepsItAlive) {
  tree.dir("old");
  tree.file("old/a", "A");
  tree.dir("new");
  HookedFileSystem fs;
  // rmdir refuses the directory, which is no longer empty, so the late entry is kept and the error
  // reported. renameOnly is used because the hook adds content, which would change the count.
  fs.beforeRemoveDir = [&](const std::string&) -> SysStatus {
    tree.file("old/late", "LATE");
    return std::nullopt;
  };
  EXPECT_EQ(message(renameOnly(fs, tree.root(), "old", "new")),
            "unlinkat " + p("old") + ": directory not empty");
  EXPECT_EQ(tree.snapshot(),
            (Snapshot{{"new/", "d"}, {"new/a", "f:A"}, {"old/", "d"}, {"old/late", "f:LATE"}}));
}

TEST_F(RenameTest, MergeFailuresBeforeAnythingMoves) {
  struct Fault {
    const char* title;
    std::function<void(HookedFileSystem&)> inject;
    std::string message;
  };
  const Fault faults[] = {
      {"the old directory cannot be opened",
       [](HookedFileSystem& fs) {
         fs.beforeOpenDir = [](const std::string& name) -> SysStatus {
           if (name == "old") return SysError{"open", EACCES};
           return std::nullopt;
         };
       },
       "open OLD: permission denied"},
      {"an entry of the old directory cannot be queried",
       [](HookedFileSystem& fs) {
         fs.beforeStat = [](const std::string& name, bool) -> SysStatus {
           if (name == "b") return SysError{"lstat", EACCES};
           return std::nullopt;
         };
       },
       "lstat OLD/b: permission denied"},
      {"the receiving directory cannot be opened",
       [](HookedFileSystem& fs) {
         fs.beforeOpenDir = [](const std::string& name) -> SysStatus {
           if (name == "new") return SysError{"open", EACCES};
           return std::nullopt;
         };
       },
       "open NEW: permission denied"},
  };
  tree.dir("old");
  tree.file("old/a", "A");
  tree.file("old/b", "B");
  tree.dir("new");
  // All three faults expect the tree unchanged, so each failure must come before the first move,
  // "a" included.
  const Snapshot before = tree.snapshot();
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.title);
    HookedFileSystem fs;
    fault.inject(fs);
    EXPECT_EQ(message(run(fs, "old", "new")), expand(fault.message, tree));
    EXPECT_EQ(tree.snapshot(), before);
  }
}

TEST_F(RenameTest, FailedMoveInAMergeLeavesTheRestInPlace) {
  tree.dir("old");
  tree.file("old/a", "A");
  tree.file("old/b", "B");
  tree.file("old/c", "C");
  tree.dir("new");
  HookedFileSystem fs;
  // EXDEV on "b" stops the merge. "a" has moved, "b" and "c" stay, and so does the old directory.
  fs.beforeRename = [](const std::string& from, const std::string&) -> SysStatus {
    if (from == "b") return SysError{"rename", EXDEV};
    return std::nullopt;
  };
  EXPECT_EQ(message(run(fs, "old", "new")),
            "rename " + p("old/b") + " " + p("new/b") + ": cross-device link");
  EXPECT_EQ(
      tree.snapshot(),
      (Snapshot{
          {"new/", "d"}, {"new/a", "f:A"}, {"old/", "d"}, {"old/b", "f:B"}, {"old/c", "f:C"}}));
}

// ---- A file system that folds composed and decomposed names together ----

struct FoldingCase {
  const char* title;
  bool refuseSelf;
};

// Parameterized on refuseSelf, so each folding test runs against both ways a no-replace rename can
// treat the entry itself.
class RenameFoldingTest : public RenameTest, public ::testing::WithParamInterface<FoldingCase> {};

// The composed name resolves to the stored decomposed entry: same inode. holdsExactName finds no
// exact composed name, so renameSameEntry is used and no "_" is taken, whatever refuseSelf says.
TEST_P(RenameFoldingTest, FileMeetingItselfIsRenamedWithoutUnderscore) {
  const std::string oldName = kShortIDecomposed + ".txt";
  const std::string repaired = kShortIComposed + ".txt";
  tree.file(oldName, "F");
  tree.file("other", "X");
  FoldingFileSystem fs;
  fs.refuseSelf = GetParam().refuseSelf;
  EXPECT_EQ(run(fs, oldName, repaired), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"other", "f:X"}, {repaired, "f:F"}}));
}

// The same-inode check comes before the merge branch, so the directory is renamed whole with its
// contents.
TEST_P(RenameFoldingTest, DirectoryMeetingItselfIsRenamedNotMerged) {
  const std::string oldName = "a" + kCapitalShortIDecomposed;
  const std::string repaired = "a" + kCapitalShortIComposed;
  tree.dir(oldName);
  tree.file(oldName + "/x", "X");
  tree.dir(oldName + "/sub");
  FoldingFileSystem fs;
  fs.refuseSelf = GetParam().refuseSelf;
  EXPECT_EQ(run(fs, oldName, repaired), std::nullopt);
  EXPECT_EQ(tree.snapshot(),
            (Snapshot{{repaired + "/", "d"}, {repaired + "/x", "f:X"}, {repaired + "/sub/", "d"}}));
}

// Both spellings are separate entries. The composed name finds its own entry exactly, with a
// different inode, so this is a real clash and the old file takes "_".
TEST_P(RenameFoldingTest, SeparateEntryUnderTheExactNameStillClashes) {
  const std::string oldName = kShortIDecomposed;
  const std::string repaired = kShortIComposed;
  tree.file(oldName, "OLD");
  tree.file(repaired, "NEW");
  FoldingFileSystem fs;
  fs.refuseSelf = GetParam().refuseSelf;
  EXPECT_EQ(run(fs, oldName, repaired), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{repaired, "f:NEW"}, {"_" + repaired, "f:OLD"}}));
}

INSTANTIATE_TEST_SUITE_P(Renames, RenameFoldingTest,
                         ::testing::Values(FoldingCase{"renames onto itself", false},
                                           FoldingCase{"refuses itself", true}),
                         [](const auto& info) {
                           return std::string(info.param.refuseSelf ? "RefusesItself"
                                                                    : "RenamesOntoItself");
                         });

TEST_F(RenameTest, OutcomeSaysWhereTheEntryWent) {
  struct OutcomeCase {
    const char* title;
    std::function<void(const TempTree&)> build;
    RenameOutcome expected;
  };
  // In a merge, prefixedInside counts the entries that took "_", and movedIn lists the new names
  // in move order, which is ascending.
  const OutcomeCase cases[] = {
      {"free name", [](const TempTree& t) { t.file("old", "O"); }, {RenameOutcome::kMoved, "new"}},
      {"two files in the way",
       [](const TempTree& t) {
         t.file("old", "O");
         t.file("new", "N");
         t.file("_new", "U");
       },
       {RenameOutcome::kPrefixed, "__new"}},
      {"a folder meets a folder",
       [](const TempTree& t) {
         t.dir("old");
         t.file("old/a", "A");
         t.dir("new");
       },
       {RenameOutcome::kMerged, "new", 0, {"a"}}},
      {"a merge in which two files take \"_\"",
       [](const TempTree& t) {
         t.dir("old");
         t.file("old/a", "A");
         t.file("old/b", "B");
         t.file("old/c", "C");
         t.dir("new");
         t.file("new/a", "NA");
         t.file("new/c", "NC");
       },
       {RenameOutcome::kMerged, "new", 2, {"_a", "b", "_c"}}},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempTree::removeAll(tree.root());
    ASSERT_EQ(::mkdir(tree.root().c_str(), 0755), 0);
    c.build(tree);
    Result<RenameOutcome> outcome = renameWithOutcome(posixFileSystem(), tree.root(), "old", "new");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(*outcome, c.expected);
  }
}

// A hard link is a separate entry of its own name, even though it is the same file: the clash
// rule gives the entry "_" and nothing stops. The check for a separate entry reads the names of
// a directory whose handle a listing has already read to its end.
TEST_F(RenameTest, HardLinkAtTheRepairedNameTakesTheUnderscore) {
  tree.file("old", "X");
  ASSERT_EQ(::link(p("old").c_str(), p("new").c_str()), 0);
  Result<RenameOutcome> outcome = renameWithOutcome(posixFileSystem(), tree.root(), "old", "new");
  ASSERT_TRUE(outcome) << outcome.error().message;
  // kPrefixed because the final name is longer than the one asked for.
  EXPECT_EQ(*outcome, (RenameOutcome{RenameOutcome::kPrefixed, "_new"}));
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"_new", "f:X"}, {"new", "f:X"}}));
}

// Here name equals fileName, so the probe finds the entry itself (same inode) and rename returns
// at once. Taking "_x" for a clash would have led on to "__x".
TEST_F(RenameTest, EntryAlreadyUnderTheNameIsLeftAlone) {
  tree.file("_x", "O");
  tree.file("x", "X");
  // "_x" is the entry itself, not a clash with another file.
  EXPECT_EQ(run("_x", "_x"), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"_x", "f:O"}, {"x", "f:X"}}));
}

// ---- Two processed-files lists meeting in a merge ----

class RenameListsTest : public RenameTest {
 protected:
  const std::string listName{kProcessedFilesName};
  std::string oldList() { return "old/" + listName; }
  std::string newList() { return "new/" + listName; }

  /// The contents of every file but the lists, which a merge combines.
  std::map<std::string, int> otherContents() {
    std::map<std::string, int> counts;
    for (const auto& [entry, value] : tree.snapshot()) {
      // Only regular files ("f:") count. List files are left out because a merge combines two of
      // them into one.
      if (value.rfind("f:", 0) == 0 && !entry.ends_with(listName)) ++counts[value.substr(2)];
    }
    return counts;
  }

  Status merge() {
    const auto before = otherContents();
    Status result = renameOnly(posixFileSystem(), tree.root(), "old", "new");
    EXPECT_EQ(otherContents(), before) << "a file was lost or duplicated";
    return result;
  }
};

TEST_F(RenameListsTest, RecordsOfBothListsAreKept) {
  tree.dir("old");
  tree.file("old/a", "A");
  // The receiving list keeps its value for "b" and gains only "a", the key it lacked. The moved
  // list is removed.
  tree.file(oldList(), R"({"a":"x","b":"y"})");
  tree.file("old/z", "Z");
  tree.dir("new");
  tree.file(newList(), R"({"b":"z","c":"w"})");
  EXPECT_EQ(merge(), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new/", "d"},
                                       {"new/a", "f:A"},
                                       {newList(), R"(f:{"a":"x","b":"z","c":"w"})"},
                                       {"new/z", "f:Z"}}));
}

TEST_F(RenameListsTest, ListAddingNothingLeavesTheReceivingFileAlone) {
  tree.dir("old");
  tree.file(oldList(), R"({"b":"y"})");
  tree.dir("new");
  // Not in the saved form: a rewrite would show.
  tree.file(newList(), "{ \"b\": \"z\" }\n");
  EXPECT_EQ(merge(), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new/", "d"}, {newList(), "f:{ \"b\": \"z\" }\n"}}));
}

TEST_F(RenameListsTest, ListOfTheOldDirectoryAloneIsMoved) {
  tree.dir("old");
  // No list in "new" means no clash, so the list moves like any other file.
  tree.file(oldList(), R"({"a":"x"})");
  tree.dir("new");
  EXPECT_EQ(merge(), std::nullopt);
  EXPECT_EQ(tree.snapshot(), (Snapshot{{"new/", "d"}, {newList(), R"(f:{"a":"x"})"}}));
}

TEST_F(RenameListsTest, DamagedListStopsTheMergeAndNeitherFileChanges) {
  for (const bool damagedIsOld : {true, false}) {
    SCOPED_TRACE(damagedIsOld ? "the old directory's list" : "the receiving list");
    TempTree::removeAll(tree.root());
    ASSERT_EQ(::mkdir(tree.root().c_str(), 0755), 0);
    tree.dir("old");
    tree.file("old/a", "A");
    tree.file(oldList(), damagedIsOld ? "{\"a\":" : R"({"a":"x"})");
    tree.file("old/z", "Z");
    tree.dir("new");
    tree.file(newList(), damagedIsOld ? R"({"b":"y"})" : "[1]");

    // The message is the load's own.
    Result<DirHandle> damagedDir = openStartDir(posixFileSystem(), p(damagedIsOld ? "old" : "new"));
    ASSERT_TRUE(damagedDir.has_value());
    // The same loader is run on the damaged directory, so the expected message is exactly the one
    // the merge returns.
    Result<processedFilesList> load =
        getProcessedFilesList(posixFileSystem(), *damagedDir, p(damagedIsOld ? "old" : "new"));
    ASSERT_FALSE(load.has_value());

    EXPECT_EQ(message(merge()), load.error().message);
    // The merge stops at the list: "a" has already moved and "z" has not. Both lists keep their
    // bytes.
    EXPECT_EQ(
        tree.snapshot(),
        (Snapshot{{"new/", "d"},
                  {"new/a", "f:A"},
                  {newList(), std::string("f:") + (damagedIsOld ? R"({"b":"y"})" : "[1]")},
                  {"old/", "d"},
                  {oldList(), std::string("f:") + (damagedIsOld ? "{\"a\":" : R"({"a":"x"})")},
                  {"old/z", "f:Z"}}));
  }
}

}  // namespace
}  // namespace cyrfix
