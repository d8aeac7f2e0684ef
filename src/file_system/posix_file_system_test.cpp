#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "file_system/file_system.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::TempTree;

class PosixFileSystemTest : public ::testing::Test {
 protected:
  FileSystem& fs = posixFileSystem();
  TempTree tree;
  DirHandle root() { return std::move(fs.openPath(tree.root()).value()); }
};

TEST_F(PosixFileSystemTest, ReadNamesLeavesOutDotEntries) {
  tree.file("b");
  tree.dir("a");
  tree.file(".hidden");
  auto names = fs.readNames(root());
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));
}

TEST_F(PosixFileSystemTest, ReadNamesOfManyEntriesSpansSeveralBuffers) {
  for (int i = 0; i < 3000; ++i) tree.file("entry-with-a-long-enough-name-" + std::to_string(i));
  auto names = fs.readNames(root());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 3000u);
}

TEST_F(PosixFileSystemTest, OpeningAFileFailsOnlyAtReadNames) {
  tree.file("f");
  auto handle = fs.openPath(tree.path("f"));
  ASSERT_TRUE(handle.has_value());
  auto names = fs.readNames(*handle);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error(), (SysError{"readdirent", ENOTDIR}));
}

TEST_F(PosixFileSystemTest, OpenDirAtDoesNotFollowLinks) {
  tree.dir("real");
  tree.symlink("real", "link");
  DirHandle dir = root();
  EXPECT_TRUE(fs.openDirAt(dir, "real").has_value());
  auto viaLink = fs.openDirAt(dir, "link");
  ASSERT_FALSE(viaLink.has_value());
  EXPECT_EQ(viaLink.error().err, ELOOP);
}

TEST_F(PosixFileSystemTest, StatAtFollowsOnlyWhenAsked) {
  tree.dir("real");
  tree.symlink("real", "link");
  DirHandle dir = root();
  EXPECT_TRUE(fs.statAt(dir, "link", true)->isDir);
  EXPECT_FALSE(fs.statAt(dir, "link", false)->isDir);
  EXPECT_TRUE(fs.statAt(dir, "link", false)->isSymlink);
  EXPECT_EQ(fs.statAt(dir, "missing", false).error().err, ENOENT);
}

TEST_F(PosixFileSystemTest, RenameNoReplaceNeverReplaces) {
  tree.file("a", "A");
  tree.file("b", "B");
  tree.symlink("nowhere", "dangling");
  DirHandle dir = root();
  EXPECT_EQ(fs.renameNoReplace(dir, "a", dir, "b"), (SysError{"rename", EEXIST}));
  EXPECT_EQ(fs.renameNoReplace(dir, "a", dir, "dangling"), (SysError{"rename", EEXIST}));
  EXPECT_EQ(tree.read("a"), "A");
  EXPECT_EQ(tree.read("b"), "B");
  EXPECT_EQ(fs.renameNoReplace(dir, "a", dir, "c"), std::nullopt);
  EXPECT_EQ(tree.read("c"), "A");
}

TEST_F(PosixFileSystemTest, ReadFileAtReadsWholeFile) {
  std::string big(200000, 'x');
  tree.file("big", big);
  tree.file("empty");
  tree.dir("dir");
  DirHandle dir = root();
  EXPECT_EQ(fs.readFileAt(dir, "big").value(), big);
  EXPECT_EQ(fs.readFileAt(dir, "empty").value(), "");
  EXPECT_EQ(fs.readFileAt(dir, "dir").error(), (SysError{"read", EISDIR}));
  EXPECT_EQ(fs.readFileAt(dir, "missing").error(), (SysError{"open", ENOENT}));
}

TEST_F(PosixFileSystemTest, ReplaceFileAtCreatesWithUmaskAndKeepsExistingBits) {
  mode_t old = umask(022);
  DirHandle dir = root();
  EXPECT_EQ(fs.replaceFileAt(dir, "new", "one"), std::nullopt);
  struct stat st;
  ASSERT_EQ(stat(tree.path("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  tree.file("kept", "old", 0600);
  chmod(tree.path("kept").c_str(), 0640);
  EXPECT_EQ(fs.replaceFileAt(dir, "kept", "new"), std::nullopt);
  ASSERT_EQ(stat(tree.path("kept").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(tree.read("kept"), "new");
  umask(old);

  // Nothing but the two files: no temporary file is left.
  EXPECT_EQ(tree.snapshot().size(), 2u);
}

TEST_F(PosixFileSystemTest, ReplaceFileAtRefusesADirectory) {
  tree.dir("list");
  DirHandle dir = root();
  EXPECT_EQ(fs.replaceFileAt(dir, "list", "x"), (SysError{"open", EISDIR}));
  EXPECT_EQ(tree.snapshot().size(), 1u);
}

}  // namespace
}  // namespace cyrfix
