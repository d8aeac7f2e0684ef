// The overlay against the real file system: each case builds one small tree twice, applies the
// same calls to the real file system on copy A and to the overlay on copy B, and requires the
// same answers call by call, then the same view of the whole tree (names, kinds, contents, link
// targets and where each link leads), and copy B exactly as it was.

#include "file_system/overlay_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#if defined(__linux__)
#include <sys/mount.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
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

using testing::giveToNobody;
using testing::kNobody;
using testing::TempTree;

/// `prefix` followed by `i`, appended piece by piece: g++ 12 at -O3 takes "c" + std::string for
/// an overlapping copy (-Wrestrict).
std::string numbered(std::string_view prefix, int i) {
  // For prefix "old" and i 12 the result is "old12". The tests build folder, file and link names
  // with it, and file contents such as "file 12".
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

/// One call: `dir` and `toDir` are paths below the copy ("" for its top), opened through the
/// file system under test, so that they are found where the changes before have put them.
struct Call {
  // Each kind is one branch of apply. The comment on a kind names the call it makes and which of
  // the Call fields that call reads.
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
  // Selects the branch in apply. Fields that a kind does not read stay empty, and an empty dir or
  // toDir opens the copy's top.
  Kind kind;
  std::string dir;
  std::string name;
  // Read only by kRename, which opens it after dir, through the same file system.
  std::string toDir;
  // The target name of kRename and kRenameSame, and the second name that kSame compares with
  // `name`.
  std::string toName;
  // For kSave, the bytes to write. For kMakeDir, octal text parsed in base 8, so "1777" gives the
  // sticky bit plus rwx for everyone.
  std::string bytes;
  /// What the real file system must answer (empty: anything, as long as both agree).
  std::string expect;
};

// Turns the errno values the cases expect into their symbolic names, so an expectation reads
// "rename:EEXIST". Any other value falls back to its decimal text, which the real and overlay
// answers must still share.
std::string errName(int err) {
  switch (err) {
// Each use expands to one case label that returns the macro argument spelled as text. For example,
// CYRFIX_ERRNO(ENOENT) becomes case ENOENT: return "ENOENT";.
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
    CYRFIX_ERRNO(EPERM)
    CYRFIX_ERRNO(ESTALE)
#undef CYRFIX_ERRNO
  }
  // An errno missing from the list still compares exactly, because both sides print the same
  // number.
  return std::to_string(err);
}

// The failing step's op name comes first, so one errno met at different steps stays distinct.
// Saving over a folder gives "open:EISDIR", while a same-entry rename onto it gives
// "rename:EISDIR".
std::string describe(const SysError& e) { return std::string(e.op) + ":" + errName(e.err); }
// A SysStatus is set only on failure, so an empty one prints "ok". The tests rely on the same rule
// when they ASSERT_FALSE a rename.
std::string describe(const SysStatus& s) { return s ? describe(*s) : "ok"; }

// Folders and links are checked before S_ISREG. A link shows its size, which is the length of its
// target text, so a link to "target" prints "link(6)". A folder shows no size.
std::string kindOf(const FileInfo& info) {
  if (info.isDir) return "dir";
  if (info.isSymlink) return "link(" + std::to_string(info.size) + ")";
  if (S_ISREG(info.mode)) return "file(" + std::to_string(info.size) + ")";
  return "other";
}
// A failure prints as op:errno. A success prints the kind and the octal mode.
std::string describe(const SysResult<FileInfo>& r) {
  if (!r) return describe(r.error());
  // A folder's size and its place on disk differ between the copies; its kind and bits do not.
  char bits[16];
  // The mode includes the type bits, so a 0755 folder prints "40755" and a 0644 file prints
  // "100644". The expectations are written in that form.
  std::snprintf(bits, sizeof bits, "%o", r->mode);
  return kindOf(*r) + " " + bits;
}

// Opens the top, then each slash-separated component in turn with openDirAt, and stops at the
// first failure and returns it. An empty rel returns the top itself. For example, "y/x2" opens "y"
// and then "x2".
SysResult<DirHandle> openRel(FileSystem& fs, const std::string& top, const std::string& rel) {
  SysResult<DirHandle> dir = fs.openPath(top);
  std::size_t start = 0;
  // The loop condition checks dir before each step, so an error from one component is never used
  // as a handle for the next.
  while (dir && start < rel.size()) {
    std::size_t slash = rel.find('/', start);
    // The last component has no slash after it and runs to the end of rel.
    if (slash == std::string::npos) slash = rel.size();
    dir = fs.openDirAt(*dir, rel.substr(start, slash - start));
    // Moving past the slash, the last component sets start to rel.size() + 1, which ends the loop.
    start = slash + 1;
  }
  return dir;
}

// Returns every answer as text, so the real and overlay runs compare by string equality. If dir
// itself cannot be opened, the answer carries the "open dir:" prefix, which keeps it apart from
// the call's own errors.
std::string apply(FileSystem& fs, const std::string& top, const Call& c) {
  SysResult<DirHandle> dir = openRel(fs, top, c.dir);
  if (!dir) return "open dir: " + describe(dir.error());
  switch (c.kind) {
    case Call::kRename: {
      // Both folders are opened after all earlier calls, so in the overlay they resolve to where
      // those changes have put them.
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
      // Throws if `bytes` is not octal text. Every kMakeDir case supplies bits such as "0700".
      return describe(fs.makeDirAt(*dir, c.name, std::stoul(c.bytes, nullptr, 8)));
    case Call::kSave:
      return describe(fs.replaceFileAt(*dir, c.name, c.bytes));
    case Call::kRead: {
      // The limit of 16 bytes makes the 17-byte "big" list one byte too long, which yields
      // read:EFBIG.
      SysResult<std::string> data = fs.readFileAt(*dir, c.name, 16);
      return data ? "read " + *data : describe(data.error());
    }
    case Call::kStat:
      return describe(fs.statAt(*dir, c.name, true));
    case Call::kLstat:
      return describe(fs.statAt(*dir, c.name, false));
    // Compares device and inode from two lstat calls. If either name fails, the answer is
    // "missing" whatever the errno.
    case Call::kSame: {
      SysResult<FileInfo> a = fs.statAt(*dir, c.name, false);
      SysResult<FileInfo> b = fs.statAt(*dir, c.toName, false);
      if (!a || !b) return "missing";
      return a->device == b->device && a->inode == b->inode ? "same" : "different";
    }
    case Call::kOpenList:
    case Call::kOpenSearch: {
      // Search-only opening is checked just for success, since such a handle need not be listable.
      // For example, "y" at 0300 opens for search, but opening it to list gives EACCES.
      SysResult<DirHandle> opened =
          c.kind == Call::kOpenList ? fs.openDirAt(*dir, c.name) : fs.openSearchDirAt(*dir, c.name);
      if (!opened) return describe(opened.error());
      if (c.kind == Call::kOpenSearch) return "opened";
      SysResult<std::vector<std::string>> names = fs.readNames(*opened);
      if (!names) return describe(names.error());
      // readNames may return names in any order, and the overlay's order need not match the
      // system's, so both sides sort.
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
  // An unlistable folder is recorded as an error line rather than skipped, so both sides must fail
  // to list it in the same way.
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
      // Reads up to 1 << 20 = 1048576 bytes, which is far above any contents the cases write, so
      // whole files are compared.
      SysResult<std::string> data = fs.readFileAt(dir, name, 1 << 20);
      out += " " + (data ? *data : describe(data.error()));
    }
    out += "\n";
    if (info && info->isDir) {
      SysResult<DirHandle> sub = fs.openDirAt(dir, name);
      // A subfolder that cannot be opened adds no lines beyond its own lstat line, which was
      // already written above.
      if (sub) view(fs, *sub, p, out);
    }
  }
}

// The view stays empty if the top cannot be opened. Both views are then equal only if both sides
// failed.
std::string view(FileSystem& fs, const std::string& top) {
  std::string out;
  SysResult<DirHandle> dir = fs.openPath(top);
  if (dir) view(fs, *dir, "", out);
  return out;
}

// `build` is called once per copy, with the prefix "a/" or "b/", and must make the same tree each
// time.
struct Case {
  const char* title;
  std::function<void(const TempTree&, const std::string&)> build;  // builds one copy below
  std::vector<Call> calls;
};

// 300 characters, longer than the 255-byte name limit common to POSIX file systems, so a rename to
// it gives ENAMETOOLONG.
const std::string kLong(300, 'x');

/// Where the overlay's answers differ from the real file system's, or the real answers from what
/// `c` expects, after the calls of `c` on copy `a` (real) and copy `b` (overlay); one line each.
std::vector<std::string> differences(const Case& c, const std::string& a, const std::string& b) {
  // A new overlay for each case, over the real file system, so no change carries over from another
  // case.
  std::vector<std::string> out;
  OverlayFileSystem overlay(posixFileSystem());
  // Calls alternate: call i runs on the real copy A and then on the overlay's copy B. Each side
  // has seen all of its own earlier calls before call i.
  for (std::size_t i = 0; i < c.calls.size(); ++i) {
    const Call& call = c.calls[i];
    std::string where = "call ";
    where += std::to_string(i);
    where.append(" ").append(call.dir).append("|").append(call.name).append(" -> ");
    where.append(call.toDir).append("|").append(call.toName);
    const std::string real = apply(posixFileSystem(), a, call);
    const std::string seen = apply(overlay, b, call);
    // The overlay must match the real answer exactly, including the errno and the step that
    // failed.
    if (seen != real) out.push_back(where + ": the overlay answers " + seen + ", the real " + real);
    // An expectation is checked only against the real answer, so a wrong expectation shows up as a
    // wrong expectation, not as an overlay mismatch.
    if (!call.expect.empty() && real != call.expect) {
      out.push_back(where + ": the real answer is " + real + ", not " + call.expect);
    }
  }
  // Copy B is viewed through the same overlay that took the calls, so its in-memory changes show.
  // The disk itself is checked separately against the stamps.
  const std::string real = view(posixFileSystem(), a), seen = view(overlay, b);
  if (seen != real) out.push_back("the overlay shows\n" + seen + "where the real tree is\n" + real);
  return out;
}

/// Builds both copies of `c` in `tree` (as "a/" and "b/") and stamps copy B.
std::map<std::string, std::string> buildCopies(const Case& c, const TempTree& tree) {
  // Both copies are built before stamping, and stamps are taken only of B, the copy that must come
  // through unchanged.
  tree.dir("a");
  tree.dir("b");
  c.build(tree, "a/");
  c.build(tree, "b/");
  std::map<std::string, std::string> stamps;
  testing::addStamps(tree.path("b"), stamps);
  return stamps;
}

// Takes fresh stamps of copy B and requires them to equal those taken before the calls. Any
// difference means something on disk was created, changed or removed.
void expectUntouched(const TempTree& tree, const std::map<std::string, std::string>& before) {
  std::map<std::string, std::string> after;
  testing::addStamps(tree.path("b"), after);
  EXPECT_EQ(after, before) << "the overlay changed its copy";
}

/// Runs `c`; `teardown` (for each copy) undoes what its build did beyond files and folders.
void runCase(const Case& c,
             const std::function<void(const TempTree&, const std::string&)>& teardown = {}) {
  // Failures inside are labelled with the case title.
  SCOPED_TRACE(c.title);
  TempTree tree;
  // Declared after `tree`, so it is destroyed first: mounts made by `build` come undone before
  // TempTree removes the folders. It also runs when `build` throws.
  struct Teardown {
    const TempTree& tree;
    const std::function<void(const TempTree&, const std::string&)>& undo;
    ~Teardown() {
      if (!undo) return;
      undo(tree, "a/");
      undo(tree, "b/");
    }
  } guard{tree, teardown};
  const auto before = buildCopies(c, tree);
  // Each difference becomes its own failure, and the run continues so that all mismatches of a
  // case are reported.
  for (const std::string& d : differences(c, tree.path("a"), tree.path("b"))) ADD_FAILURE() << d;
  expectUntouched(tree, before);
}

using C = Call;

const std::vector<Case>& cases() {
  // Built once, on the first call, and kept for the life of the process.
  static const std::vector<Case> all = {
      {"a rename within a folder, and every way it is refused",
       [](const TempTree& t, const std::string& p) {
         // The "f" and "g" files hold contents of different lengths, so the view tells them apart
         // after renames.
         t.file(p + "f", "one");
         t.file(p + "g", "two");
         t.dir(p + "d");
         // The link's target does not exist, yet its name is taken. Renaming onto it gives EEXIST,
         // because a no-replace rename looks at the name, not at what the name leads to.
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
         // "x" holds a subfolder with a file. After "x" moves into "y", the cases reach into the
         // moved subtree and try to move "y" into its own descendant.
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
         // "old" and "new" both hold "list", so that name cannot move and is saved in memory in
         // "new" instead. That leaves "old/list" to be removed before "old" is empty.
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
         // Made with 0600, so the saved contents must keep those bits: the lstat afterwards
         // expects "file(3) 100600".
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
         // "target" is a file in "d1" but a folder in "d2", and "top" is a file at the copy's top
         // but a folder in "d2". A relative link therefore leads to a different kind of entry once
         // it moves.
         t.dir(p + "d1");
         t.dir(p + "d2");
         t.file(p + "d1/target", "file");
         t.dir(p + "d2/target");
         t.file(p + "top", "top file");
         t.dir(p + "d2/top");
         // Resolved against the folder the link stands in: the file d1/target before the move, and
         // the folder d2/target after it.
         t.symlink("target", p + "d1/link");
         // Leads through "..", which changes once "d1" moves into "d2". It then reaches d2/top, a
         // folder, instead of the top file.
         t.symlink("../top", p + "d1/up");
         // The trailing slash requires a folder, so it gives ENOTDIR while "target" is a file. It
         // gives ENOENT once that file has been moved away.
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
         // "a" and "b" point at each other, and "self" points at itself. Each gives ELOOP when
         // followed.
         t.symlink("b", p + "a");
         t.symlink("a", p + "b");
         t.symlink("self", p + "self");
         t.file(p + "end", "end");
         // Builds a chain: c1 points to "end", and each later ci points to c(i-1). Reaching "end"
         // from c40 takes 40 links and from c41 takes 41. The expectations show c40 resolving and
         // c41 giving ELOOP.
         std::string prev = "end";
         for (int i = 1; i <= 41; ++i) {
           const std::string name = numbered("c", i);
           t.symlink(prev, p + name);
           prev = name;
         }
         // Renamed first, only so that the overlay holds a change before the link calls are
         // repeated.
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
         // A real folder and two files to move into the made folder and back out. "f" also serves
         // as a name that a new folder cannot take (EEXIST).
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
         // "empty" and "full" give renameSameEntry a folder target that is empty and one that is
         // not.
         t.dir(p + "empty");
         t.dir(p + "full");
         t.file(p + "full/x", "x");
         t.file(p + "f", "shared");
         // Makes "g" a second name of the same inode as "f". The case cannot run without it, so a
         // failure ends the process.
         if (::link(t.path(p + "f").c_str(), t.path(p + "g").c_str()) != 0) {
           std::abort();
         }
         // A file with a different identity, for the "different" answer of kSame and for a rename
         // to a fresh name.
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
  // Each case runs in its own temporary tree, with its own overlay.
  for (const Case& c : cases()) runCase(c);
}

#if defined(__linux__)
// A mount point inside the tree: nothing moves onto or off another file system, and the mount
// point itself stays where it is. Mounting needs root (and a system that allows it).
TEST(OverlayFileSystemTest, RefusesMovesAcrossFileSystemsAsTheRealOneDoes) {
  // Skips instead of failing when not root, since mount would be refused.
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs inside the tree needs root";
  std::string why;
  const Case c = {"a tmpfs mounted at mnt",
                  [&why](const TempTree& t, const std::string& p) {
                    t.dir(p + "mnt");
                    t.dir(p + "d");
                    t.file(p + "f", "outside");
                    // A 1 MiB tmpfs at "mnt" puts its contents on another file system, with a
                    // device and mount id different from the copy's.
                    if (::mount("tmpfs", t.path(p + "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
                      why = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
                      return;
                    }
                    // Created after mounting, so the file lands on the tmpfs, not in the folder
                    // underneath it.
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
                      {C::kRenameSame, "", "mnt", "", "mnt3", "", "rename:EBUSY"},
                      {C::kRename, "mnt", "inside", "mnt/sub", "inside", "", "ok"},
                      {C::kOpenList, "mnt", "sub", "", "", "", "names inside"},
                  }};
  // Detaches each copy's mount so TempTree can remove the folders.
  runCase(c, [](const TempTree& t, const std::string& p) {
    ::umount2(t.path(p + "mnt").c_str(), MNT_DETACH);
  });
}
// A bind mount shows a folder of the same file system a second time, under the same device
// number: only the mount tells the two places apart, and the system refuses moves between them
// and of the mount point as it does for another file system.
TEST(OverlayFileSystemTest, TellsABindMountFromTheFolderItShows) {
  if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
  {
    // A throwaway bind mount is tried first, so a system that forbids bind mounts skips the test
    // instead of failing inside build.
    TempTree probe;
    probe.dir("from");
    probe.dir("to");
    if (::mount(probe.path("from").c_str(), probe.path("to").c_str(), nullptr, MS_BIND, nullptr) !=
        0) {
      GTEST_SKIP() << "mount --bind failed: " << std::strerror(errno);
    }
    ::umount2(probe.path("to").c_str(), MNT_DETACH);
  }
  const Case c = {"the folder shown is mounted again at bind",
                  [](const TempTree& t, const std::string& p) {
                    t.dir(p + "shown");
                    t.file(p + "shown/inside", "inside");
                    t.dir(p + "shown/sub");
                    t.dir(p + "bind");
                    t.dir(p + "d");
                    t.file(p + "f", "outside");
                    if (::mount(t.path(p + "shown").c_str(), t.path(p + "bind").c_str(), nullptr,
                                MS_BIND, nullptr) != 0) {
                      // The probe succeeded, so a failure here is unexpected. Throwing stops the
                      // case, and runCase's guard still unmounts.
                      throw std::runtime_error("mount --bind " + p);
                    }
                  },
                  {
                      {C::kRename, "bind", "inside", "", "inside", "", "rename:EXDEV"},
                      {C::kRename, "", "f", "bind", "f", "", "rename:EXDEV"},
                      {C::kRename, "bind", "sub", "d", "sub", "", "rename:EXDEV"},
                      {C::kRename, "", "bind", "", "bind2", "", "rename:EBUSY"},
                      {C::kRename, "", "bind", "d", "bind", "", "rename:EBUSY"},
                      {C::kRenameSame, "", "bind", "", "bind3", "", "rename:EBUSY"},
                      {C::kRemoveDir, "", "bind", "", "", "", "unlinkat:EBUSY"},
                      {C::kRename, "bind", "inside", "bind/sub", "inside", "", "ok"},
                      // The same folder, seen from its own place.
                      {C::kOpenList, "shown", "sub", "", "", "", "names inside"},
                      {C::kRename, "shown/sub", "inside", "", "inside", "", "ok"},
                      {C::kOpenList, "bind", "sub", "", "", "", "names"},
                      {C::kRename, "", "shown", "d", "shown", "", "ok"},
                  }};
  // Detaches each copy's bind mount before the tree is removed.
  runCase(c, [](const TempTree& t, const std::string& p) {
    ::umount2(t.path(p + "bind").c_str(), MNT_DETACH);
  });
}
#endif

// The state kept is per changed folder and name: a tree read through without a change holds
// nothing, however large.
TEST(OverlayFileSystemTest, KeepsNothingForFoldersWithoutChanges) {
  // Builds 50 folders with one file each, so a walk through them has many folders to remember if
  // it kept any.
  TempTree tree;
  for (int i = 0; i < 50; ++i) {
    tree.dir(numbered("d", i));
    tree.file(numbered("d", i) + "/f", "x");
  }
  OverlayFileSystem overlay(posixFileSystem());
  // A full read-through with no change.
  view(overlay, tree.root());
  EXPECT_EQ(overlay.changedFolders(), 0u);
  // Only the start folder, and the folders of descriptors not yet closed or reused.
  EXPECT_LE(overlay.rememberedFolders(), 4u);
  SysResult<DirHandle> top = overlay.openPath(tree.root());
  ASSERT_TRUE(top);
  // One rename in the top. The top becomes the single changed folder, and it holds two names: "d1"
  // marked as gone and "e1" leading to the real "d1".
  ASSERT_FALSE(overlay.renameNoReplace(*top, "d1", *top, "e1"));
  view(overlay, tree.root());
  EXPECT_EQ(overlay.changedFolders(), 1u);
  EXPECT_EQ(overlay.changedNames(), 2u);
}

// Permission bits, as an unprivileged user meets them (root passes every check). Each case is
// built by root, handed to nobody (uid and gid 65534) with the bits it names, and its calls run
// in a child process that has become nobody.


/// What a case changes after its copies are built and handed to nobody.
struct Bits {
  // Relative to the copy, like "d" or "s/theirs".
  std::string path;  // below the copy
  mode_t mode;
  // Set after the copy is handed to nobody, so these entries belong to root when nobody's calls
  // meet them.
  bool rootOwned;  // given back to root
};

struct PermissionCase {
  Case c;
  std::vector<Bits> bits;
};

/// Runs the calls of `pc` as nobody: the differences (as `differences` gives them), or the
/// reason why that cannot be done here in `why`.
std::vector<std::string> differencesAsNobody(const PermissionCase& pc, const TempTree& tree,
                                             std::string& why) {
  int out[2];
  // The pipe carries the child's lines back, since its failures cannot be reported from a child
  // process.
  if (::pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // As root, setgid and setuid set the real, effective and saved ids alike.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(3);
    }
    // Exits 4 if nobody cannot search the copy. A temporary folder under a private home would fail
    // every call for reasons that have nothing to do with the overlay.
    if (::access(tree.path("a").c_str(), X_OK) != 0) ::_exit(4);
    std::string report;
    for (const std::string& d : differences(pc.c, tree.path("a"), tree.path("b"))) {
      // NUL separates the lines, because a view mismatch is itself many lines joined by newlines.
      report.append(d).push_back('\0');
    }
    const char* p = report.data();
    // Writes until every byte is out, resuming after short writes. An error exits with 5, which
    // the parent reports.
    for (std::size_t left = report.size(); left > 0;) {
      const ssize_t n = ::write(out[1], p, left);
      if (n <= 0) ::_exit(5);
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  // The parent closed its own write end just before, so read sees end of file once the child
  // exits, rather than waiting forever.
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child killed by a signal counts as 128 plus the signal number, so a segmentation fault (11)
  // shows as 139.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (code == 3) why = "cannot become nobody here";
  if (code == 4) why = "nobody cannot reach the temporary folder (TMPDIR)";
  std::vector<std::string> lines;
  // A skip reason replaces the failure line, so codes 3 and 4 are not also reported as
  // differences.
  if (code != 0 && why.empty()) lines.push_back("the child ended with " + std::to_string(code));
  // The report always ends with a NUL, so each find hits one and the last piece ends exactly at
  // the report's end.
  for (std::size_t start = 0; start < report.size();) {
    const std::size_t end = report.find('\0', start);
    lines.push_back(report.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const std::vector<PermissionCase>& permissionCases() {
  static const std::vector<PermissionCase> all = {
      {{"a folder that may be read but not written: the checks come in the system's order",
        [](const TempTree& t, const std::string& p) {
          // "d" is made 0555 below: its entries can be read and searched, but none can be added,
          // removed or renamed. "e" stays writable.
          t.dir(p + "d");
          t.file(p + "d/f", "f");
          t.file(p + "d/g", "g");
          t.dir(p + "d/sub");
          t.dir(p + "e");
          t.file(p + "e/x", "x");
        },
        {
            {C::kRename, "d", "f", "d", "h", "", "rename:EACCES"},
            {C::kRename, "d", "f", "e", "f", "", "rename:EACCES"},
            {C::kRename, "e", "x", "d", "x", "", "rename:EACCES"},
            {C::kRename, "d", "missing", "d", "h", "", "rename:ENOENT"},
            {C::kRename, "d", "f", "d", "g", "", "rename:EEXIST"},
            {C::kRename, "d", "sub", "d/sub", "in", "", "rename:EINVAL"},
            {C::kRemoveFile, "d", "f", "", "", "", "unlinkat:EACCES"},
            {C::kRemoveFile, "d", "missing", "", "", "", "unlinkat:ENOENT"},
            {C::kRemoveFile, "d", "sub", "", "", "", "unlinkat:EACCES"},
            {C::kRemoveDir, "d", "sub", "", "", "", "unlinkat:EACCES"},
            {C::kRemoveDir, "d", "f", "", "", "", "unlinkat:EACCES"},
            {C::kSave, "d", "list", "", "", "{}", "open:EACCES"},
            {C::kRenameSame, "d", "f", "", "f2", "", "rename:EACCES"},
            {C::kRenameSame, "d", "f", "", "f", "", "ok"},
            // The folder itself moves within its writable parent, and keeps its bits.
            {C::kRename, "", "d", "", "d2", "", "ok"},
            {C::kRename, "d2", "f", "d2", "h", "", "rename:EACCES"},
            // Into another folder it may not go: its ".." would change.
            {C::kRename, "", "d2", "e", "d", "", "rename:EACCES"},
        }},
       {{"d", 0555, false}}},
      {{"folders that may not be searched, or not read",
        [](const TempTree& t, const std::string& p) {
          // "x" gets 0600 (listable, not searchable) and "y" gets 0300 (searchable and writable,
          // not listable).
          t.dir(p + "x");
          t.file(p + "x/f", "f");
          t.dir(p + "y");
          t.file(p + "y/g", "g");
        },
        {
            {C::kRename, "x", "f", "x", "h", "", "rename:EACCES"},
            {C::kLstat, "x", "f", "", "", "", "lstat:EACCES"},
            {C::kOpenList, "", "x", "", "", "", "names f"},
            {C::kSave, "x", "list", "", "", "{}", "open:EACCES"},
            {C::kRemoveFile, "x", "f", "", "", "", "unlinkat:EACCES"},
            {C::kOpenList, "", "y", "", "", "", "open:EACCES"},
            {C::kOpenSearch, "", "y", "", "", "", "opened"},
            {C::kRename, "", "y", "", "y2", "", "ok"},
            {C::kRename, "", "y2", "x", "y", "", "rename:EACCES"},
        }},
       {{"x", 0600, false}, {"y", 0300, false}}},
      {{"a folder moved to another folder must itself be writable",
        [](const TempTree& t, const std::string& p) {
          // "old/ro" gets 0555. Moving it to another folder needs write access to "ro" itself,
          // since its ".." changes, while renaming it within "old" does not.
          t.dir(p + "old");
          t.dir(p + "old/ro");
          t.file(p + "old/ro/f", "f");
          t.dir(p + "old/rw");
          t.file(p + "old/x", "x");
          t.dir(p + "new");
        },
        {
            {C::kRename, "old", "ro", "new", "ro", "", "rename:EACCES"},
            {C::kRename, "old", "rw", "new", "rw", "", "ok"},
            {C::kRename, "old", "ro", "old", "ro2", "", "ok"},
            {C::kRename, "old", "ro2", "new", "ro2", "", "rename:EACCES"},
            {C::kRename, "old", "x", "new", "x", "", "ok"},
            {C::kRename, "new", "rw", "old", "rw", "", "ok"},
            {C::kRename, "", "old", "new", "old", "", "ok"},
            {C::kRename, "new/old", "ro2", "new", "ro", "", "rename:EACCES"},
            {C::kRemoveDir, "", "new", "", "", "", "unlinkat:ENOTEMPTY"},
        }},
       {{"old/ro", 0555, false}}},
      {{"lists that may not be written or read, saved in memory with their bits",
        [](const TempTree& t, const std::string& p) {
          // "d/list" gets 0444 and "d/wo" gets 0200, and "e" becomes 0555. A save is refused only
          // by the file's bits, or by the folder that would receive the new entry.
          t.dir(p + "d");
          t.file(p + "d/list", "{}");
          t.file(p + "d/wo", "{}");
          t.dir(p + "e");
          t.file(p + "e/list", "{}");
        },
        {
            {C::kSave, "d", "list", "", "", "{\"a\":\"b\"}", "open:EACCES"},
            {C::kRead, "d", "list", "", "", "", "read {}"},
            {C::kSave, "d", "wo", "", "", "{\"a\":\"b\"}", "ok"},
            {C::kLstat, "d", "wo", "", "", "", "file(9) 100200"},
            {C::kRead, "d", "wo", "", "", "", "open:EACCES"},
            {C::kSave, "d", "wo", "", "", "{}", "ok"},
            {C::kSave, "e", "list", "", "", "{}", "open:EACCES"},
            {C::kSave, "d", "new", "", "", "{}", "ok"},
            {C::kSave, "d", "new", "", "", "{\"c\":\"d\"}", "ok"},
            {C::kRename, "d", "wo", "e", "wo", "", "rename:EACCES"},
        }},
       {{"d/list", 0444, false}, {"d/wo", 0200, false}, {"e", 0555, false}}},
      {{"a sticky folder: only the owner of an entry or of the folder may move it away",
        [](const TempTree& t, const std::string& p) {
          // "s" gets 01777 and goes to root, along with "theirs" and "theirdir". "mine" and
          // "mydir" stay nobody's, so only they may be moved or removed.
          t.dir(p + "s");
          t.file(p + "s/theirs", "theirs");
          t.file(p + "s/mine", "mine");
          t.dir(p + "s/theirdir");
          t.dir(p + "s/mydir");
          t.file(p + "f", "f");
        },
        {
            {C::kRename, "s", "theirs", "s", "t2", "", "rename:EPERM"},
            {C::kRename, "s", "theirs", "", "theirs", "", "rename:EPERM"},
            {C::kRename, "s", "missing", "", "theirs", "", "rename:ENOENT"},
            {C::kRename, "s", "mine", "s", "m2", "", "ok"},
            {C::kRemoveFile, "s", "theirs", "", "", "", "unlinkat:EPERM"},
            {C::kRemoveDir, "s", "theirdir", "", "", "", "unlinkat:EPERM"},
            {C::kRemoveDir, "s", "mydir", "", "", "", "ok"},
            {C::kRenameSame, "s", "theirs", "", "t3", "", "rename:EPERM"},
            {C::kRename, "", "f", "s", "f", "", "ok"},
            {C::kSave, "s", "theirs", "", "", "{}", "rename:EPERM"},
            {C::kSave, "s", "m2", "", "", "{}", "ok"},
            {C::kSave, "s", "list", "", "", "{}", "ok"},
        }},
       {{"s", 01777, true}, {"s/theirs", 0666, true}, {"s/theirdir", 0777, true}}},
  };
  return all;
}

TEST(OverlayFileSystemTest, RefusesWhatTheRealFileSystemRefusesAnUnprivilegedUser) {
  // Root is needed to give entries to root after handing them to nobody, and to drop to nobody in
  // the child.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to build trees for nobody and become nobody";
  for (const PermissionCase& pc : permissionCases()) {
    SCOPED_TRACE(pc.c.title);
    TempTree tree;
    // Makes the temporary root searchable by everyone, so nobody can reach the copies.
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    tree.dir("a");
    tree.dir("b");
    // Each copy is built, handed to nobody, then given its bits, so both copies are identical.
    for (const std::string copy : {"a/", "b/"}) {
      pc.c.build(tree, copy);
      // copy.substr(0, 1) is "a" or "b", so the whole copy, top included, belongs to nobody.
      giveToNobody(tree.path(copy.substr(0, 1)));
      for (const Bits& b : pc.bits) {
        const std::string path = tree.path(copy + b.path);
        // Only root-owned entries are changed back to root. The other entries compare 0 with 0 and
        // do nothing. lchown changes a link itself rather than its target.
        ASSERT_EQ(b.rootOwned ? ::lchown(path.c_str(), 0, 0) : 0, 0);
        // Applied last, so these are the bits the child's calls meet.
        ASSERT_EQ(::chmod(path.c_str(), b.mode), 0);
      }
    }
    std::map<std::string, std::string> before;
    // Stamped as root before the child runs, so the comparison afterwards covers everything the
    // child could have touched.
    testing::addStamps(tree.path("b"), before);
    std::string why;
    const std::vector<std::string> lines = differencesAsNobody(pc, tree, why);
    // Set only for exit codes 3 and 4. Any other failure is already among the lines.
    if (!why.empty()) GTEST_SKIP() << why;
    for (const std::string& d : lines) ADD_FAILURE() << d;
    expectUntouched(tree, before);
  }
}

/// The descriptors this process holds open.
int openDescriptors() {
#if defined(__linux__)
  // Linux lists the process's descriptors here, one name per descriptor.
  const char* fdDir = "/proc/self/fd";
#else
  const char* fdDir = "/dev/fd";
#endif
  int count = 0;
  // Names starting with '.' are "." and "..", so only descriptor numbers count. If the folder
  // cannot be opened, the count is 0.
  if (DIR* d = ::opendir(fdDir)) {
    while (struct dirent* e = ::readdir(d)) count += e->d_name[0] != '.';
    ::closedir(d);
    --count;  // the listing's own
  }
  return count;
}

// However many folders change, the overlay keeps only a few real folders open: each merge of a
// folder leaves the emptied folder behind it (whose entries now show elsewhere), and each
// folder moved into another has a new "..", and both are opened again when needed.
TEST(OverlayFileSystemTest, HoldsFewDescriptorsWhateverTheNumberOfChanges) {
  // 300 merges, far more than any fixed cache of open folders.
  constexpr int kMerges = 300;
  TempTree tree;
  for (int i = 0; i < kMerges; ++i) {
    tree.dir(numbered("old", i));
    tree.file(numbered("old", i) + "/f", numbered("file ", i));
    tree.dir(numbered("old", i) + "/sub");
    tree.file(numbered("old", i) + "/sub/s", numbered("deep ", i));
    // Relative to "sub", so it leads to old_i/f. After both move into new_i, it must lead to
    // new_i/f through the moved folder's new "..".
    tree.symlink("../f", numbered("old", i) + "/sub/up");
    tree.dir(numbered("new", i));
  }
  // Taken before the overlay exists, so the difference counts only what the overlay and its
  // handles keep open.
  const int before = openDescriptors();
  OverlayFileSystem overlay(posixFileSystem());
  SysResult<DirHandle> top = overlay.openPath(tree.root());
  ASSERT_TRUE(top);
  for (int i = 0; i < kMerges; ++i) {
    // The source is opened for listing and the target only for search. Each rename is checked with
    // ASSERT_FALSE, since an empty status means success.
    SysResult<DirHandle> from = overlay.openDirAt(*top, numbered("old", i));
    SysResult<DirHandle> to = overlay.openSearchDirAt(*top, numbered("new", i));
    ASSERT_TRUE(from && to);
    ASSERT_FALSE(overlay.renameNoReplace(*from, "f", *to, "f"));
    ASSERT_FALSE(overlay.renameNoReplace(*from, "sub", *to, "sub"));
    // Succeeds only if the overlay sees old_i as empty after "f" and "sub" moved out.
    ASSERT_FALSE(overlay.removeDirAt(*top, numbered("old", i)));
  }
  // A fixed bound, far below the number of merges: the top, and a small cache.
  EXPECT_LE(openDescriptors() - before, 24);
  // Everything moved is still found, through folders opened again.
  for (int i = 0; i < kMerges; i += 7) {
    SysResult<DirHandle> to = overlay.openDirAt(*top, numbered("new", i));
    ASSERT_TRUE(to);
    SysResult<std::string> f = overlay.readFileAt(*to, "f", 64);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, numbered("file ", i));
    SysResult<DirHandle> sub = overlay.openDirAt(*to, "sub");
    ASSERT_TRUE(sub);
    SysResult<std::string> s = overlay.readFileAt(*sub, "s", 64);
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, numbered("deep ", i));
    // A link out of the moved folder leads through its new "..".
    SysResult<FileInfo> up = overlay.statAt(*sub, "up", /*follow=*/true);
    ASSERT_TRUE(up);
    // "up" leads to new_i/f, whose size is the length of "file i". For i = 14, "file 14" has 7
    // bytes.
    EXPECT_EQ(up->size, static_cast<std::int64_t>(numbered("file ", i).size()));
  }
  // The bound holds again after the look-ups, which reopened folders on demand.
  EXPECT_LE(openDescriptors() - before, 24);
}

// A real folder is opened again by its path of names, which stays good as long as nobody else
// changes the tree. When someone does, the folder found there is not the one met before: the
// overlay says so (ESTALE) rather than show that folder's entries as the moved ones.
TEST(OverlayFileSystemTest, SaysSoWhenAFolderToOpenAgainWasReplacedUnderneath) {
  // "old/f" merges into "new" first. The 40 merges after it push "old" out of the overlay's open
  // folders, so it must later be reopened by its path.
  TempTree tree;
  tree.dir("old");
  tree.file("old/f", "moved");
  tree.dir("new");
  // Merges enough to push "old" out of the overlay's few open folders.
  constexpr int kOthers = 40;
  for (int i = 0; i < kOthers; ++i) {
    tree.dir(numbered("d", i));
    tree.file(numbered("d", i) + "/x", "x");
    tree.dir(numbered("e", i));
  }
  OverlayFileSystem overlay(posixFileSystem());
  SysResult<DirHandle> top = overlay.openPath(tree.root());
  ASSERT_TRUE(top);
  auto merge = [&](const std::string& from, const std::string& to, const std::string& name) {
    SysResult<DirHandle> f = overlay.openDirAt(*top, from);
    SysResult<DirHandle> t = overlay.openSearchDirAt(*top, to);
    ASSERT_TRUE(f && t);
    ASSERT_FALSE(overlay.renameNoReplace(*f, name, *t, name));
  };
  // Leaves "new/f" pointing at "f" in the real "old", which is kept as a path of names.
  merge("old", "new", "f");
  for (int i = 0; i < kOthers; ++i) merge(numbered("d", i), numbered("e", i), "x");

  // Moves the real "old" away behind the overlay's back and puts a different "old", with a
  // different "f", in its place.
  ASSERT_EQ(::rename(tree.path("old").c_str(), tree.path("elsewhere").c_str()), 0);
  tree.dir("old");
  tree.file("old/f", "an impostor");
  SysResult<DirHandle> to = overlay.openDirAt(*top, "new");
  ASSERT_TRUE(to);
  // Reading "f" needs "old" reopened. The folder found there has another device and inode, so the
  // read must fail with ESTALE instead of returning the new file's contents.
  SysResult<std::string> read = overlay.readFileAt(*to, "f", 64);
  // The unexpected contents are streamed only when the read succeeded, which is exactly the case
  // where *read is valid.
  ASSERT_FALSE(read) << *read;
  EXPECT_EQ(read.error().err, ESTALE);
}

}  // namespace
}  // namespace cyrfix
