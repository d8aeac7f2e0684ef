// The rename on a real file system that refuses the no-replace flag: a bindfs (FUSE) mount
// over a temporary folder. There every move takes the checked fallback, which must still never
// replace anything, and must still report a genuinely invalid move (a directory into itself)
// as such, both before and after the file system is known to refuse the flag.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file_system/file_system.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::TempTree;

/// Runs `argv` with its output discarded; its exit status, or -1.
int runQuietly(const std::vector<std::string>& argv) {
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/// bindfs over `source` at `target` while it lives.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target) : target_(target) {
    mounted_ = runQuietly({"bindfs", source, target}) == 0;
  }
  ~BindMount() {
    if (!mounted_) return;
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (runQuietly({"fusermount3", "-u", target_}) == 0) return;
      ::usleep(100000);
    }
    runQuietly({"umount", "-l", target_});
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

class RefusingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(__linux__)
    GTEST_SKIP() << "bindfs and renameat2 are Linux's";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "mounting bindfs needs root";
    int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) GTEST_SKIP() << "/dev/fuse is not usable";
    ::close(fuse);
    tree.dir("source");
    tree.dir("mount");
    mount = std::make_unique<BindMount>(tree.path("source"), tree.path("mount"));
    if (!mount->mounted()) GTEST_SKIP() << "bindfs is missing or could not mount";
    tree.file("mount/probe");
    const bool refuses = ::renameat2(AT_FDCWD, tree.path("mount/probe").c_str(), AT_FDCWD,
                                     tree.path("mount/probe2").c_str(), RENAME_NOREPLACE) != 0 &&
                         errno == EINVAL;
    ::unlink(tree.path("mount/probe").c_str());
    ::unlink(tree.path("mount/probe2").c_str());
    if (!refuses) GTEST_SKIP() << "this bindfs takes the no-replace flag";
#endif
  }

  FileSystem& fs = posixFileSystem();
  TempTree tree;
  std::unique_ptr<BindMount> mount;  // goes before the tree that holds it
};

TEST_F(RefusingFileSystemTest, RenameNoReplaceNeverReplacesAndReportsInvalidMoves) {
  tree.dir("mount/d");
  tree.dir("mount/d/sub");
  tree.file("mount/a", "A");
  tree.file("mount/b", "B");
  tree.symlink("nowhere", "mount/dangling");
  DirHandle dir = std::move(fs.openPath(tree.path("mount")).value());
  DirHandle sub = std::move(fs.openPath(tree.path("mount/d/sub")).value());

  // First, while the file system is not yet known to refuse the flag: the EINVAL of an
  // invalid move must come back as such.
  EXPECT_EQ(fs.renameNoReplace(dir, "d", sub, "d"), (SysError{"rename", EINVAL}));
  // A valid move, which also teaches that the file system refuses the flag.
  EXPECT_EQ(fs.renameNoReplace(dir, "a", dir, "c"), std::nullopt);
  // From here on the fallback is taken at once.
  EXPECT_EQ(fs.renameNoReplace(dir, "c", dir, "b"), (SysError{"rename", EEXIST}));
  EXPECT_EQ(fs.renameNoReplace(dir, "c", dir, "dangling"), (SysError{"rename", EEXIST}));
  EXPECT_EQ(fs.renameNoReplace(dir, "d", sub, "d"), (SysError{"rename", EINVAL}));
  EXPECT_EQ(fs.renameNoReplace(dir, "c", sub, "c"), std::nullopt);
  EXPECT_EQ(fs.renameNoReplace(dir, "missing", dir, "e"), (SysError{"rename", ENOENT}));

  EXPECT_EQ(tree.snapshot("mount"), (std::map<std::string, std::string>{
                                        {"b", "f:B"},
                                        {"d/", "d"},
                                        {"d/sub/", "d"},
                                        {"d/sub/c", "f:A"},
                                        {"dangling", "l -> nowhere"},
                                    }));
}

}  // namespace
}  // namespace cyrfix
