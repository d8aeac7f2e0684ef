// The overlay against the real file system: each case builds one small tree twice, applies the
// same calls to the real file system on copy A and to the overlay on copy B, and requires the
// same answers call by call, then the same view of the whole tree (names, kinds, contents, link
// targets and where each link leads), and copy B exactly as it was.

#include "file_system/overlay_file_system.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/stamps.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::TempTree;

/// `prefix` followed by `i`, appended piece by piece: g++ 12 at -O3 takes "c" + std::string for
/// an overlapping copy (-Wrestrict).
std::string numbered(std::string_view prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

/// One call: `dir` and `toDir` are paths below the copy ("" for its top), opened through the
/// file system under test, so that they are found where the changes before have put them.
struct Call {
  enum Kind {
    kRename,      // renameNoReplace(dir, name, toDir, toName)
    kRenameSame,  // renameSameEntry(dir, name, toName)
    kRemoveDir,
    kRemoveFile,
    kSave,  // replaceFileAt(dir, name, bytes)
    kRead,  // readFileAt(dir, name, 16)
    kStat,  // statAt(follow)
    kLstat,
    kSame,      // whether name and toName (both in dir) are one entry
    kOpenList,  // openDirAt(dir, name) and its names
    kOpenSearch,
    kMakeDir,  // makeDirAt(dir, name, the octal bits in `bytes`)
  };
  Kind kind;
  std::string dir;
  std::string name;
  std::string toDir;
  std::string toName;
  std::string bytes;
  /// What the real file system must answer (empty: anything, as long as both agree).
  std::string expect;
};

std::string errName(int err) {
  switch (err) {
#define CYRFIX_ERRNO(e) \
  case e:               \
    return #e;
    CYRFIX_ERRNO(ENOENT)
    CYRFIX_ERRNO(EEXIST)
    CYRFIX_ERRNO(ENOTDIR)
    CYRFIX_ERRNO(EISDIR)
    CYRFIX_ERRNO(EINVAL)
    CYRFIX_ERRNO(ENOTEMPTY)
    CYRFIX_ERRNO(ENAMETOOLONG)
    CYRFIX_ERRNO(ELOOP)
    CYRFIX_ERRNO(EFBIG)
    CYRFIX_ERRNO(EXDEV)
    CYRFIX_ERRNO(EBUSY)
    CYRFIX_ERRNO(EACCES)
#undef CYRFIX_ERRNO
  }
  return std::to_string(err);
}

std::string describe(const SysError& e) { return std::string(e.op) + ":" + errName(e.err); }
std::string describe(const SysStatus& s) { return s ? describe(*s) : "ok"; }

std::string kindOf(const FileInfo& info) {
  if (info.isDir) return "dir";
  if (info.isSymlink) return "link(" + std::to_string(info.size) + ")";
  if (S_ISREG(info.mode)) return "file(" + std::to_string(info.size) + ")";
  return "other";
}
std::string describe(const SysResult<FileInfo>& r) {
  if (!r) return describe(r.error());
  // A folder's size and its place on disk differ between the copies; its kind and bits do not.
  char bits[16];
  std::snprintf(bits, sizeof bits, "%o", r->mode);
  return kindOf(*r) + " " + bits;
}

SysResult<DirHandle> openRel(FileSystem& fs, const std::string& top, const std::string& rel) {
  SysResult<DirHandle> dir = fs.openPath(top);
  std::size_t start = 0;
  while (dir && start < rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    dir = fs.openDirAt(*dir, rel.substr(start, slash - start));
    start = slash + 1;
  }
  return dir;
}

std::string apply(FileSystem& fs, const std::string& top, const Call& c) {
  SysResult<DirHandle> dir = openRel(fs, top, c.dir);
  if (!dir) return "open dir: " + describe(dir.error());
  switch (c.kind) {
    case Call::kRename: {
      SysResult<DirHandle> to = openRel(fs, top, c.toDir);
      if (!to) return "open toDir: " + describe(to.error());
      return describe(fs.renameNoReplace(*dir, c.name, *to, c.toName));
    }
    case Call::kRenameSame:
      return describe(fs.renameSameEntry(*dir, c.name, c.toName));
    case Call::kRemoveDir:
      return describe(fs.removeDirAt(*dir, c.name));
    case Call::kRemoveFile:
      return describe(fs.removeFileAt(*dir, c.name));
    case Call::kMakeDir:
      return describe(fs.makeDirAt(*dir, c.name, std::stoul(c.bytes, nullptr, 8)));
    case Call::kSave:
      return describe(fs.replaceFileAt(*dir, c.name, c.bytes));
    case Call::kRead: {
      SysResult<std::string> data = fs.readFileAt(*dir, c.name, 16);
      return data ? "read " + *data : describe(data.error());
    }
    case Call::kStat:
      return describe(fs.statAt(*dir, c.name, true));
    case Call::kLstat:
      return describe(fs.statAt(*dir, c.name, false));
    case Call::kSame: {
      SysResult<FileInfo> a = fs.statAt(*dir, c.name, false);
      SysResult<FileInfo> b = fs.statAt(*dir, c.toName, false);
      if (!a || !b) return "missing";
      return a->device == b->device && a->inode == b->inode ? "same" : "different";
    }
    case Call::kOpenList:
    case Call::kOpenSearch: {
      SysResult<DirHandle> opened =
          c.kind == Call::kOpenList ? fs.openDirAt(*dir, c.name) : fs.openSearchDirAt(*dir, c.name);
      if (!opened) return describe(opened.error());
      if (c.kind == Call::kOpenSearch) return "opened";
      SysResult<std::vector<std::string>> names = fs.readNames(*opened);
      if (!names) return describe(names.error());
      std::sort(names->begin(), names->end());
      std::string out = "names";
      for (const std::string& n : *names) out += " " + n;
      return out;
    }
  }
  return "?";
}

/// The whole tree as `fs` shows it, one line per entry.
void view(FileSystem& fs, const DirHandle& dir, const std::string& path, std::string& out) {
  SysResult<std::vector<std::string>> names = fs.readNames(dir);
  if (!names) {
    out += path + ": " + describe(names.error()) + "\n";
    return;
  }
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    const std::string p = path + "/" + name;
    SysResult<FileInfo> info = fs.statAt(dir, name, false);
    out += p + " " + describe(info);
    if (info && info->isSymlink) {
      SysResult<std::string> target = fs.readLinkAt(dir, name);
      out += " -> " + (target ? *target : describe(target.error()));
      out += " leads to " + describe(fs.statAt(dir, name, true));
    } else if (info && S_ISREG(info->mode)) {
      SysResult<std::string> data = fs.readFileAt(dir, name, 1 << 20);
      out += " " + (data ? *data : describe(data.error()));
    }
    out += "\n";
    if (info && info->isDir) {
      SysResult<DirHandle> sub = fs.openDirAt(dir, name);
      if (sub) view(fs, *sub, p, out);
    }
  }
}

std::string view(FileSystem& fs, const std::string& top) {
  std::string out;
  SysResult<DirHandle> dir = fs.openPath(top);
  if (dir) view(fs, *dir, "", out);
  return out;
}

struct Case {
  const char* title;
  std::function<void(const TempTree&, const std::string&)> build;  // builds one copy below
  std::vector<Call> calls;
};

const std::string kLong(300, 'x');

/// Runs `c`; `teardown` (for each copy) undoes what its build did beyond files and folders.
void runCase(const Case& c,
             const std::function<void(const TempTree&, const std::string&)>& teardown = {}) {
  SCOPED_TRACE(c.title);
  TempTree tree;
  tree.dir("a");
  tree.dir("b");
  struct Teardown {
    const TempTree& tree;
    const std::function<void(const TempTree&, const std::string&)>& undo;
    ~Teardown() {
      if (!undo) return;
      undo(tree, "a/");
      undo(tree, "b/");
    }
  } guard{tree, teardown};
  c.build(tree, "a/");
  c.build(tree, "b/");
  const std::string a = tree.path("a"), b = tree.path("b");
  std::map<std::string, std::string> before;
  testing::addStamps(b, before);

  OverlayFileSystem overlay(posixFileSystem());
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    SCOPED_TRACE("call " + std::to_string(i) + " " + call.dir + "|" + call.name + " -> " +
                 call.toDir + "|" + call.toName);
    const std::string real = apply(posixFileSystem(), a, call);
    const std::string seen = apply(overlay, b, call);
    EXPECT_EQ(seen, real);
    if (!call.expect.empty()) {
      EXPECT_EQ(real, call.expect);
    }
  }
  EXPECT_EQ(view(overlay, b), view(posixFileSystem(), a));

  std::map<std::string, std::string> after;
  testing::addStamps(b, after);
  EXPECT_EQ(after, before) << "the overlay changed its copy";
}

using C = Call;

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"a rename within a folder, and every way it is refused",
       [](const TempTree& t, const std::string& p) {
         t.file(p + "f", "one");
         t.file(p + "g", "two");
         t.dir(p + "d");
         t.symlink("nowhere", p + "dangling");
       },
       {
           {C::kRename, "", "f", "", "h", "", "ok"},
           {C::kRename, "", "f", "", "i", "", "rename:ENOENT"},
           {C::kRename, "", "g", "", "h", "", "rename:EEXIST"},
           {C::kRename, "", "g", "", "dangling", "", "rename:EEXIST"},
           {C::kRename, "", "d", "", "g", "", "rename:EEXIST"},
           {C::kRename, "", "g", "", kLong, "", "rename:ENAMETOOLONG"},
           {C::kRename, "", "h", "", "h", "", "rename:EEXIST"},
           {C::kRename, "", "h", "", "f", "", "ok"},
           {C::kRename, "", "d", "d", "x", "", "rename:EINVAL"},
           {C::kLstat, "", "h", "", "", "", ""},
           {C::kOpenList, "", ".", "", "", "", "names d dangling f g"},
       }},
      {"a folder moved into another and one into its own subtree",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "x");
         t.dir(p + "x/in");
         t.file(p + "x/in/f", "deep");
         t.dir(p + "y");
       },
       {
           {C::kRename, "", "x", "y", "x2", "", "ok"},
           {C::kOpenList, "y/x2", "in", "", "", "", "names f"},
           {C::kRename, "", "y", "y/x2/in", "y", "", "rename:EINVAL"},
           {C::kRename, "y/x2", "in", "", "in", "", "ok"},
           {C::kRename, "", "y", "in", "y", "", "ok"},
           {C::kRemoveDir, "in", "y", "", "", "", "unlinkat:ENOTEMPTY"},
           {C::kRemoveDir, "in/y", "x2", "", "", "", "ok"},
           {C::kRemoveDir, "in", "y", "", "", "", "ok"},
           {C::kRemoveDir, "", "in", "", "", "", "unlinkat:ENOTEMPTY"},
       }},
      {"a merge: every entry of one folder into another, then the emptied folder goes",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "old");
         t.file(p + "old/a", "moved a");
         t.dir(p + "old/sub");
         t.file(p + "old/sub/s", "moved s");
         t.file(p + "old/list", "old list");
         t.dir(p + "new");
         t.file(p + "new/b", "kept b");
         t.file(p + "new/list", "new list");
       },
       {
           {C::kRename, "old", "a", "new", "a", "", "ok"},
           {C::kRename, "old", "sub", "new", "sub", "", "ok"},
           {C::kRename, "old", "list", "new", "list", "", "rename:EEXIST"},
           {C::kSave, "new", "list", "", "", "combined", "ok"},
           {C::kRemoveDir, "", "old", "", "", "", "unlinkat:ENOTEMPTY"},
           {C::kRemoveFile, "old", "list", "", "", "", "ok"},
           {C::kRemoveFile, "old", "list", "", "", "", "unlinkat:ENOENT"},
           {C::kRemoveFile, "new", "sub", "", "", "", "unlinkat:EISDIR"},
           {C::kRemoveDir, "new", "a", "", "", "", "unlinkat:ENOTDIR"},
           {C::kRemoveDir, "", "old", "", "", "", "ok"},
           {C::kOpenList, "", "old", "", "", "", "open:ENOENT"},
           {C::kOpenList, "new", "sub", "", "", "", "names s"},
           {C::kRead, "new/sub", "s", "", "", "", "read moved s"},
           {C::kOpenSearch, "", "new", "", "", "", "opened"},
       }},
      {"a list saved in memory: read back, moved, refused on a folder or a link",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "d");
         t.dir(p + "e");
         t.dir(p + "d/folder");
         t.symlink("elsewhere", p + "d/link");
         t.file(p + "d/kept", "0123456789", 0600);
       },
       {
           {C::kSave, "d", "list", "", "", "{\"a\":\"b\"}", "ok"},
           {C::kRead, "d", "list", "", "", "", "read {\"a\":\"b\"}"},
           {C::kLstat, "d", "list", "", "", "", ""},
           {C::kSave, "d", "kept", "", "", "new", "ok"},
           {C::kLstat, "d", "kept", "", "", "", "file(3) 100600"},
           {C::kSave, "d", "folder", "", "", "x", "open:EISDIR"},
           {C::kSave, "d", "link", "", "", "x", "open:ELOOP"},
           {C::kRead, "d", "link", "", "", "", "open:ELOOP"},
           {C::kRead, "d", "missing", "", "", "", "open:ENOENT"},
           {C::kSave, "d", "big", "", "", std::string(17, 'z'), "ok"},
           {C::kRead, "d", "big", "", "", "", "read:EFBIG"},
           {C::kRename, "d", "list", "e", "list", "", "ok"},
           {C::kRead, "e", "list", "", "", "", "read {\"a\":\"b\"}"},
           {C::kRead, "d", "list", "", "", "", "open:ENOENT"},
           {C::kOpenList, "", "d", "", "", "", "names big folder kept link"},
       }},
      {"a moved link leads where it now stands, \"..\" included",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "d1");
         t.dir(p + "d2");
         t.file(p + "d1/target", "file");
         t.dir(p + "d2/target");
         t.file(p + "top", "top file");
         t.dir(p + "d2/top");
         t.symlink("target", p + "d1/link");
         t.symlink("../top", p + "d1/up");
         t.symlink("target/", p + "d1/slash");
         t.symlink("../d1/target", p + "d1/back");
       },
       {
           {C::kStat, "d1", "link", "", "", "", "file(4) 100644"},
           {C::kRename, "d1", "link", "d2", "link", "", "ok"},
           {C::kStat, "d2", "link", "", "", "", "dir 40755"},
           {C::kStat, "d1", "slash", "", "", "", "stat:ENOTDIR"},
           {C::kRename, "", "d1", "d2", "d1", "", "ok"},
           {C::kStat, "d2/d1", "up", "", "", "", "dir 40755"},
           {C::kStat, "d2/d1", "back", "", "", "", "file(4) 100644"},
           {C::kRename, "d2/d1", "target", "d2", "t2", "", "ok"},
           {C::kStat, "d2/d1", "slash", "", "", "", "stat:ENOENT"},
       }},
      {"link loops and chains at the limit",
       [](const TempTree& t, const std::string& p) {
         t.symlink("b", p + "a");
         t.symlink("a", p + "b");
         t.symlink("self", p + "self");
         t.file(p + "end", "end");
         std::string prev = "end";
         for (int i = 1; i <= 41; ++i) {
           const std::string name = numbered("c", i);
           t.symlink(prev, p + name);
           prev = name;
         }
         t.dir(p + "sub");
       },
       {
           {C::kStat, "", "a", "", "", "", "stat:ELOOP"},
           {C::kStat, "", "self", "", "", "", "stat:ELOOP"},
           // The first change: from here on the overlay follows links itself.
           {C::kRename, "", "sub", "", "sub2", "", "ok"},
           {C::kStat, "", "a", "", "", "", "stat:ELOOP"},
           {C::kStat, "", "c40", "", "", "", "file(3) 100644"},
           {C::kStat, "", "c41", "", "", "", "stat:ELOOP"},
           {C::kRename, "", "b", "sub2", "b", "", "ok"},
           {C::kStat, "", "a", "", "", "", "stat:ENOENT"},
           {C::kRename, "sub2", "b", "", "c0", "", "ok"},
           {C::kStat, "", "c0", "", "", "", "stat:ENOENT"},
       }},
      {"a folder made in memory: bits exact, entries moved in and out, moved itself, removed",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "d");
         t.file(p + "f", "file");
         t.file(p + "g", "other");
       },
       {
           {C::kMakeDir, "", "m", "", "", "0700", "ok"},
           {C::kLstat, "", "m", "", "", "", "dir 40700"},
           {C::kMakeDir, "", "m", "", "", "0755", "mkdir:EEXIST"},
           {C::kMakeDir, "", "f", "", "", "0755", "mkdir:EEXIST"},
           {C::kOpenList, "", "m", "", "", "", "names"},
           {C::kRename, "", "f", "m", "f", "", "ok"},
           {C::kSave, "m", "list", "", "", "{}", "ok"},
           {C::kOpenList, "", "m", "", "", "", "names f list"},
           {C::kRead, "m", "f", "", "", "", "read file"},
           {C::kMakeDir, "m", "inner", "", "", "1777", "ok"},
           {C::kLstat, "m", "inner", "", "", "", "dir 41777"},
           {C::kRename, "m", "inner", "", "inner2", "", "ok"},
           {C::kRename, "", "m", "d", "m", "", "ok"},
           {C::kRename, "d", "m", "d/m", "x", "", "rename:EINVAL"},
           {C::kOpenSearch, "d", "m", "", "", "", "opened"},
           {C::kRemoveDir, "d", "m", "", "", "", "unlinkat:ENOTEMPTY"},
           {C::kRename, "d/m", "f", "", "f", "", "ok"},
           {C::kRemoveFile, "d/m", "list", "", "", "", "ok"},
           {C::kLstat, "d/m", "f", "", "", "", "lstat:ENOENT"},
           {C::kRemoveDir, "d", "m", "", "", "", "ok"},
           {C::kMakeDir, "d", "m", "", "", "0750", "ok"},
           {C::kRename, "", "g", "d/m", "g", "", "ok"},
           {C::kRemoveDir, "", "inner2", "", "", "", "ok"},
       }},
      {"hard links keep one identity; the same-entry rename",
       [](const TempTree& t, const std::string& p) {
         t.dir(p + "empty");
         t.dir(p + "full");
         t.file(p + "full/x", "x");
         t.file(p + "f", "shared");
         if (::link(t.path(p + "f").c_str(), t.path(p + "g").c_str()) != 0) {
           std::abort();
         }
         t.file(p + "other", "other");
         t.dir(p + "d");
       },
       {
           {C::kSame, "", "f", "", "g", "", "same"},
           {C::kRename, "", "f", "d", "f2", "", "ok"},
           {C::kRename, "d", "f2", "", "f", "", "ok"},
           {C::kSame, "", "f", "", "g", "", "same"},
           {C::kSame, "", "f", "", "other", "", "different"},
           {C::kRenameSame, "", "f", "", "g", "", "ok"},
           {C::kRenameSame, "", "other", "", "fresh", "", "ok"},
           {C::kRenameSame, "", "fresh", "", "d", "", "rename:EISDIR"},
           {C::kRenameSame, "", "d", "", "fresh", "", "rename:ENOTDIR"},
           {C::kRenameSame, "", "d", "", "full", "", "rename:ENOTEMPTY"},
           {C::kRenameSame, "", "full", "", "empty", "", "ok"},
           {C::kOpenList, "", "empty", "", "", "", "names x"},
           {C::kRenameSame, "", "g", "", "fresh", "", "ok"},
           {C::kRead, "", "fresh", "", "", "", "read shared"},
       }},
  };
  return all;
}

TEST(OverlayFileSystemTest, AnswersAsTheRealFileSystemAndLeavesItsCopyUntouched) {
  for (const Case& c : cases()) runCase(c);
}

#if defined(__linux__)
// A mount point inside the tree: nothing moves onto or off another file system, and the mount
// point itself stays where it is. Mounting needs root (and a system that allows it).
TEST(OverlayFileSystemTest, RefusesMovesAcrossFileSystemsAsTheRealOneDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs inside the tree needs root";
  std::string why;
  const Case c = {"a tmpfs mounted at mnt",
                  [&why](const TempTree& t, const std::string& p) {
                    t.dir(p + "mnt");
                    t.dir(p + "d");
                    t.file(p + "f", "outside");
                    if (::mount("tmpfs", t.path(p + "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
                      why = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
                      return;
                    }
                    t.file(p + "mnt/inside", "inside");
                    t.dir(p + "mnt/sub");
                  },
                  {
                      {C::kRename, "mnt", "inside", "", "inside", "", "rename:EXDEV"},
                      {C::kRename, "", "f", "mnt", "f", "", "rename:EXDEV"},
                      {C::kRename, "", "mnt", "", "mnt2", "", "rename:EBUSY"},
                      {C::kRename, "", "mnt", "d", "mnt", "", "rename:EBUSY"},
                      {C::kRename, "", "mnt", "", "f", "", "rename:EEXIST"},
                      {C::kRemoveDir, "", "mnt", "", "", "", "unlinkat:EBUSY"},
                      {C::kRename, "mnt", "inside", "mnt/sub", "inside", "", "ok"},
                      {C::kOpenList, "mnt", "sub", "", "", "", "names inside"},
                  }};
  runCase(c, [](const TempTree& t, const std::string& p) {
    ::umount2(t.path(p + "mnt").c_str(), MNT_DETACH);
  });
}
#endif

// The state kept is per changed folder and name: a tree read through without a change holds
// nothing, however large.
TEST(OverlayFileSystemTest, KeepsNothingForFoldersWithoutChanges) {
  TempTree tree;
  for (int i = 0; i < 50; ++i) {
    tree.dir(numbered("d", i));
    tree.file(numbered("d", i) + "/f", "x");
  }
  OverlayFileSystem overlay(posixFileSystem());
  view(overlay, tree.root());
  EXPECT_EQ(overlay.changedFolders(), 0u);
  SysResult<DirHandle> top = overlay.openPath(tree.root());
  ASSERT_TRUE(top);
  ASSERT_FALSE(overlay.renameNoReplace(*top, "d1", *top, "e1"));
  view(overlay, tree.root());
  EXPECT_EQ(overlay.changedFolders(), 1u);
  EXPECT_EQ(overlay.changedNames(), 2u);
}

}  // namespace
}  // namespace cyrfix
