// Faults from below: a full disk during a save, a read-only file system, a directory that may
// not be read and one that may not be written. Each ends the run with one clear error line as
// the last line of standard output and exit status 1, and loses nothing.
//
// The real faults need root (to mount a small tmpfs) or an unprivileged user (root passes every
// permission check, so the binary then runs as "nobody" through setpriv). Where neither works the
// test says why and skips; the same faults are also injected through the FileSystem seam into
// the walk itself, which works everywhere.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "shared/printer.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"
#include "tree_walk/progress.h"

namespace cyrfix {
namespace {

using testing::lastLine;
using testing::leftoverTemporaries;
using testing::RunResult;
using testing::TempTree;
using testing::userContents;

using testing::kDamagedA;
using testing::kDamagedM;
using testing::kRepairedA;
using testing::kRepairedM;
const std::string& kList = testing::kListName;

/// `message` with each "@" replaced by `root`.
std::string withRoot(std::string message, const std::string& root) {
  for (size_t at = 0; (at = message.find('@', at)) != std::string::npos; at += root.size()) {
    message.replace(at, 1, root);
  }
  return message;
}

/// A small tmpfs mounted at `dir` for the life of the object. Only root may mount one, and a
/// container may forbid it even to root; `why()` then says so.
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, const std::string& options) : dir_(dir) {
    if (::geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
    } else if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  bool remountReadOnly() const {
    return ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

/// Fills the file system holding `path` up to the last block.
void fillDisk(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(errno, ENOSPC);
  ::close(fd);
}

TEST(Faults, AFullDiskDuringASaveLeavesTheOldListAndLosesNothing) {
  TempTree tree;
  tree.dir("m");
  Tmpfs disk(tree.path("m"), "size=256k");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  tree.dir("m/tree");
  tree.file("m/tree/" + kDamagedA + ".txt", "one");
  tree.file("m/tree/" + kDamagedM, "two");
  const std::string oldList = "{\"x\":\"y\"}";
  tree.file("m/tree/" + kList, oldList);
  fillDisk(tree.path("m/filler"));
  const auto contents = userContents(tree, "m/tree");

  RunResult r = testing::runProgram(CYRFIX_BINARY, {"-path", "tree"}, tree.path("m"));
  EXPECT_EQ(lastLine(r.out), "write tree/" + kList + ": no space left on device");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(userContents(tree, "m/tree"), contents);
  EXPECT_EQ(tree.read("m/tree/" + kList), oldList);
  EXPECT_EQ(leftoverTemporaries(tree, "m/tree"), 0);

  // With room again, a new run finishes the work: the renames are there already, and the list
  // keeps its old record.
  ASSERT_EQ(::unlink(tree.path("m/filler").c_str()), 0);
  RunResult again = testing::runProgram(CYRFIX_BINARY, {"-path", "tree"}, tree.path("m"));
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(userContents(tree, "m/tree"), contents);
  EXPECT_EQ(tree.read("m/tree/" + kRepairedA + ".txt"), "one");
  EXPECT_EQ(tree.read("m/tree/" + kRepairedM), "two");
}

TEST(Faults, AReadOnlyFileSystemChangesNothing) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // under "tree/"
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a rename",
       {kDamagedA + ".txt"},
       "rename tree/" + kDamagedA + ".txt tree/" + kRepairedA + ".txt: read-only file system"},
      // Nothing to rename, but a list that is saved again when its directory is done.
      {"a save", {"plain", kList}, "open tree/" + kList + ": read-only file system"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.dir("m");
    Tmpfs disk(tree.path("m"), "size=1m");
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    tree.dir("m/tree");
    for (const std::string& f : c.files) {
      tree.file("m/tree/" + f, f == kList ? "{\"plain\":\"old\"}" : "content of " + f);
    }
    ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
    const auto before = tree.snapshot("m/tree");

    RunResult r = testing::runProgram(CYRFIX_BINARY, {"-path", "tree"}, tree.path("m"));
    EXPECT_EQ(lastLine(r.out), c.line) << c.what;
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(tree.snapshot("m/tree"), before) << c.what;
  }
}

std::optional<RunResult> runUnprivileged(const std::vector<std::string>& args,
                                         const std::string& cwd, std::string& why) {
  return testing::runUnprivileged(CYRFIX_BINARY, args, cwd, why);
}

TEST(Faults, AnUnreadableOrUnwritableDirectoryStopsTheWalkAndLosesNothing) {
  struct Case {
    const char* what;
    mode_t mode;  // of tree/d
    std::string line;
  };
  const std::vector<Case> cases = {
      {"unreadable", 0000, "open tree/d: permission denied"},
      {"unwritable", 0555,
       "rename tree/d/" + kDamagedA + " tree/d/" + kRepairedA + ": permission denied"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    // Everything but tree/d is open to anyone, so that only tree/d stops the walk.
    ASSERT_EQ(::chmod(tree.root().c_str(), 0777), 0);
    tree.dir("tree");
    tree.file("tree/" + kDamagedM, "before d");
    tree.dir("tree/d");
    tree.file("tree/d/" + kDamagedA, "inside d");
    ASSERT_EQ(::chmod(tree.path("tree").c_str(), 0777), 0);
    ASSERT_EQ(::chmod(tree.path("tree/d").c_str(), c.mode), 0);
    const auto contents = tree.contentsCount("tree");

    std::string why;
    std::optional<RunResult> r = runUnprivileged({"-path", "tree"}, tree.root(), why);
    if (!r) GTEST_SKIP() << why;
    EXPECT_EQ(lastLine(r->out), c.line) << c.what;
    EXPECT_EQ(r->status, 1) << c.what;
    EXPECT_EQ(r->err, "") << c.what;
    // The entry before d was renamed (its record is not saved: the walk stopped); d is intact.
    EXPECT_EQ(tree.read("tree/" + kRepairedM), "before d") << c.what;
    EXPECT_FALSE(tree.exists("tree/" + kList)) << c.what;
    ASSERT_EQ(::chmod(tree.path("tree/d").c_str(), 0755), 0);
    EXPECT_EQ(tree.read("tree/d/" + kDamagedA), "inside d") << c.what;
    EXPECT_EQ(tree.contentsCount("tree"), contents) << c.what;
  }
}

// The same faults through the seam, into the walk itself: they need neither root nor a mount.

/// Fails every call of one kind with one errno, as a full disk or a read-only mount would.
class FaultyFileSystem : public testing::ForwardingFileSystem {
 public:
  bool failSaves = false;    // replaceFileAt fails with `saveFault`
  bool failRenames = false;  // renameNoReplace fails with `renameErrno`
  SysError saveFault{"write", ENOSPC};
  int renameErrno = EROFS;

  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override {
    if (failRenames) return SysError{"rename", renameErrno};
    return real_.renameNoReplace(fromDir, fromName, toDir, toName);
  }
  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override {
    if (failSaves) return saveFault;
    return real_.replaceFileAt(dir, name, bytes);
  }
};

TEST(Faults, InjectedFaultsEndTheWalkWithTheirErrorAndLoseNothing) {
  struct Case {
    const char* what;
    bool failSaves, failRenames;
    SysError saveFault;
    int renameErrno;
    std::string message;  // "@" stands for the tree's path
  };
  const std::vector<Case> cases = {
      {"full disk during a save",
       true,
       false,
       {"write", ENOSPC},
       0,
       "write @/d/" + kList + ": no space left on device"},
      {"list may not be opened",
       true,
       false,
       {"open", EACCES},
       0,
       "open @/d/" + kList + ": permission denied"},
      {"read-only file system",
       false,
       true,
       {"write", 0},
       EROFS,
       "rename @/" + kDamagedM + " @/" + kRepairedM + ": read-only file system"},
      {"directory not writable",
       false,
       true,
       {"write", 0},
       EACCES,
       "rename @/" + kDamagedM + " @/" + kRepairedM + ": permission denied"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.dir("d");
    tree.file("d/" + kDamagedA, "in d");
    tree.file(kDamagedM, "at the top");
    tree.file(kList, "{\"old\":\"record\"}");
    const auto before = tree.contentsCount();
    FaultyFileSystem fs;
    fs.failSaves = c.failSaves;
    fs.failRenames = c.failRenames;
    fs.saveFault = c.saveFault;
    fs.renameErrno = c.renameErrno;
    StringPrinter printer;
    Status err = scan(fs, printer, "..", tree.root());
    ASSERT_TRUE(err.has_value()) << c.what;
    EXPECT_EQ(err->message, withRoot(c.message, tree.root())) << c.what;
    EXPECT_EQ(tree.contentsCount(), before) << c.what;
    EXPECT_EQ(tree.read(kList), "{\"old\":\"record\"}") << c.what;
    EXPECT_EQ(leftoverTemporaries(tree), 0) << c.what;
  }
}

}  // namespace
}  // namespace cyrfix
