/*
 * Exercises the POSIX FileSystem from posixFileSystem() on real temporary trees. Each test builds
 * files, folders and links through a fresh TempTree and opens its root as a DirHandle through the
 * fixture. It then checks the values and SysError pairs (operation name plus errno) of the
 * descriptor-relative calls. The calls covered are listing, opening without following links, stat,
 * no-replace rename, bounded whole-file reads, replacement that keeps mode and owner and leaves no
 * extra file, and directory creation with exact bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
  // Each call opens a new descriptor of the tree's root, so a test that needs one handle across
  // several calls keeps it in a local.
  DirHandle root() { return std::move(fs.openPath(tree.root()).value()); }
};

TEST_F(PosixFileSystemTest, ReadNamesLeavesOutDotEntries) {
  tree.file("b");
  tree.dir("a");
  tree.file(".hidden");
  auto names = fs.readNames(root());
  ASSERT_TRUE(names.has_value());
  // Sorted before comparing because the listing comes in the directory's own order; "." and ".."
  // must be absent while a dotted name stays.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{".hidden", "a", "b"}));
}

TEST_F(PosixFileSystemTest, ReadNamesOfManyEntriesSpansSeveralBuffers) {
  // About 3000 names of 31 to 34 bytes each, so a listing read in fixed-size chunks needs several
  // of them; only the count is checked.
  for (int i = 0; i < 3000; ++i) tree.file("entry-with-a-long-enough-name-" + std::to_string(i));
  auto names = fs.readNames(root());
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->size(), 3000u);
}

// A check for a separate entry reads the names again through the handle a listing has already
// read to its end; it must still see every name (a rewind on the Linux and the portable path).
TEST_F(PosixFileSystemTest, ReadNamesStartsFromTheFirstEntryEveryTime) {
  for (int i = 0; i < 500; ++i) tree.file("entry-" + std::to_string(i));
  DirHandle dir = root();
  auto first = fs.readNames(dir);
  auto second = fs.readNames(dir);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(first->size(), 500u);
  // The second listing must equal the first in order as well as in count, which a listing resumed
  // at the end of the directory would not.
  EXPECT_EQ(*second, *first);
}

TEST_F(PosixFileSystemTest, OpenSearchDirAtNeedsNoRightToReadAndFollowsNoLink) {
  tree.dir("real");
  tree.symlink("real", "link");
  tree.file("file");
  DirHandle dir = root();
  SysResult<DirHandle> searched = fs.openSearchDirAt(dir, "real");
  ASSERT_TRUE(searched.has_value());
  tree.file("real/x");
  // Moving "file" into "real" through the searched handle shows that handle serves as a rename
  // target, and the stat below shows it serves as a lookup base.
  EXPECT_EQ(fs.renameNoReplace(dir, "file", *searched, "moved"), std::nullopt);
  EXPECT_TRUE(fs.statAt(*searched, "x", false).has_value());
  EXPECT_FALSE(fs.openSearchDirAt(dir, "link").has_value());
  EXPECT_FALSE(fs.openSearchDirAt(dir, "missing").has_value());
}

TEST_F(PosixFileSystemTest, OpeningAFileFailsOnlyAtReadNames) {
  tree.file("f");
  auto handle = fs.openPath(tree.path("f"));
  ASSERT_TRUE(handle.has_value());
  auto names = fs.readNames(*handle);
  ASSERT_FALSE(names.has_value());
  // openPath accepts a regular file; the mismatch surfaces only at listing, reported as op
  // "readdirent" with ENOTDIR.
  EXPECT_EQ(names.error(), (SysError{"readdirent", ENOTDIR}));
}

TEST_F(PosixFileSystemTest, OpenDirAtDoesNotFollowLinks) {
  tree.dir("real");
  tree.symlink("real", "link");
  DirHandle dir = root();
  EXPECT_TRUE(fs.openDirAt(dir, "real").has_value());
  auto viaLink = fs.openDirAt(dir, "link");
  ASSERT_FALSE(viaLink.has_value());
  // The link is refused with ELOOP rather than opened as the folder it points to.
  EXPECT_EQ(viaLink.error().err, ELOOP);
}

TEST_F(PosixFileSystemTest, StatAtFollowsOnlyWhenAsked) {
  tree.dir("real");
  tree.symlink("real", "link");
  DirHandle dir = root();
  // With follow true the link resolves to the folder; with false the link itself is described, so
  // isDir is false and isSymlink true.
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
  // A dangling link counts as an existing entry: no-replace refuses any name that is taken, even
  // one whose target is missing.
  EXPECT_EQ(fs.renameNoReplace(dir, "a", dir, "dangling"), (SysError{"rename", EEXIST}));
  EXPECT_EQ(tree.read("a"), "A");
  EXPECT_EQ(tree.read("b"), "B");
  EXPECT_EQ(fs.renameNoReplace(dir, "a", dir, "c"), std::nullopt);
  EXPECT_EQ(tree.read("c"), "A");
}

TEST_F(PosixFileSystemTest, ReadFileAtReadsWholeFile) {
  // The reading takes the size from no query: sizes around its first and later buffers.
  for (size_t size : {0, 1, 65535, 65536, 65537, 131072, 131073, 200000}) {
    std::string content(size, 'x');
    // A letter every 4093 bytes, varying with the offset, so a chunk read twice or placed wrong
    // changes the result; for size 65537 the letters sit at 0, 4093, …, 65488.
    for (size_t i = 0; i < size; i += 4093) content[i] = static_cast<char>('a' + i % 26);
    // Appended, not "f" + ...: g++ 12 at -O3 warns wrongly (-Wrestrict) on the prepend.
    std::string name = "f";
    name += std::to_string(size);
    tree.file(name, content);
    // A limit of 1 << 20 (1048576) lies far above the largest size here (200000), so only the
    // content is under test.
    EXPECT_EQ(fs.readFileAt(root(), name, 1 << 20).value(), content) << size;
  }
  tree.dir("dir");
  DirHandle dir = root();
  // A folder opens but fails at "read" with EISDIR, while a missing name fails earlier, at "open".
  EXPECT_EQ(fs.readFileAt(dir, "dir", 100).error(), (SysError{"read", EISDIR}));
  EXPECT_EQ(fs.readFileAt(dir, "missing", 100).error(), (SysError{"open", ENOENT}));
}

TEST_F(PosixFileSystemTest, ReadFileAtFollowsNoLinkAndStopsPastItsLimit) {
  tree.file("target", "{}");
  tree.symlink("target", "link");
  DirHandle dir = root();
  EXPECT_EQ(fs.readFileAt(dir, "link", 100).error(), (SysError{"open", ELOOP}));
  // A limit at, around and far below the buffer's size; a file exactly at it is read.
  for (size_t limit : {size_t{0}, size_t{10}, size_t{65535}, size_t{65536}, size_t{100000}}) {
    tree.file("at", std::string(limit, 'x'));
    tree.file("past", std::string(limit + 1, 'x'));
    EXPECT_EQ(fs.readFileAt(dir, "at", limit).value().size(), limit) << limit;
    // With limit 10 a 10-byte file comes back whole and an 11-byte one fails with EFBIG; with
    // limit 0 even one byte is too many.
    EXPECT_EQ(fs.readFileAt(dir, "past", limit).error(), (SysError{"read", EFBIG})) << limit;
  }
  // A device that never ends is cut off at the limit, not read until memory runs out.
  EXPECT_EQ(fs.readFileAt(*fs.openPath("/dev"), "zero", 1 << 20).error(),
            (SysError{"read", EFBIG}));
}

TEST_F(PosixFileSystemTest, ReplaceFileAtCreatesWithUmaskAndKeepsExistingBits) {
  mode_t old = umask(022);
  DirHandle dir = root();
  EXPECT_EQ(fs.replaceFileAt(dir, "new", "one"), std::nullopt);
  struct stat st;
  ASSERT_EQ(stat(tree.path("new").c_str(), &st), 0);
  // Under umask 022 a new file gets 0666 & ~022 = 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  tree.file("kept", "old", 0600);
  chmod(tree.path("kept").c_str(), 0640);
  EXPECT_EQ(fs.replaceFileAt(dir, "kept", "new"), std::nullopt);
  ASSERT_EQ(stat(tree.path("kept").c_str(), &st), 0);
  // The file was created 0600 and then changed to 0640; 0640 after the replacement shows the bits
  // come from the old file, not from the umask.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(tree.read("kept"), "new");
  umask(old);

  // Nothing but the two files: no temporary file is left.
  EXPECT_EQ(tree.snapshot().size(), 2u);
}

TEST_F(PosixFileSystemTest, MakeDirAtGivesExactlyTheBitsAskedForAndNeverReplaces) {
  // Under umask 077, mkdir alone would turn 0755 into 0700; the exact bits, sticky and setgid
  // included, show the mode ends up as asked.
  const mode_t old = umask(077);
  DirHandle dir = root();
  struct Case {
    const char* name;
    std::uint32_t mode;
  };
  for (const Case& c : {Case{"plain", 0755}, Case{"private", 0700}, Case{"shared", 0777},
                        Case{"sticky", 01777}, Case{"group", 02750}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs.makeDirAt(dir, c.name, c.mode), std::nullopt);
    struct stat st;
    ASSERT_EQ(lstat(tree.path(c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
  umask(old);
  tree.file("file", "kept");
  tree.symlink("plain", "link");
  EXPECT_EQ(fs.makeDirAt(dir, "file", 0755), (SysError{"mkdir", EEXIST}));
  // A link to a folder is not followed and not replaced: the name is simply taken.
  EXPECT_EQ(fs.makeDirAt(dir, "link", 0755), (SysError{"mkdir", EEXIST}));
  EXPECT_EQ(fs.makeDirAt(dir, "plain", 0755), (SysError{"mkdir", EEXIST}));
  EXPECT_EQ(tree.read("file"), "kept");
}

TEST_F(PosixFileSystemTest, ReplaceFileAtKeepsOwnerAndGroupWhenRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  struct Case {
    uid_t uid;
    gid_t gid;
  };
  DirHandle dir = root();
  // Four combinations that vary the owner and the group apart from each other, so each must be
  // carried over on its own.
  for (Case c : {Case{65534, 65534}, Case{0, 65534}, Case{65534, 0}, Case{0, 0}}) {
    tree.file("list", "old");
    ASSERT_EQ(::chown(tree.path("list").c_str(), c.uid, c.gid), 0);
    EXPECT_EQ(fs.replaceFileAt(dir, "list", "new"), std::nullopt);
    struct stat st;
    ASSERT_EQ(stat(tree.path("list").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, c.uid);
    EXPECT_EQ(st.st_gid, c.gid);
    EXPECT_EQ(tree.read("list"), "new");
  }
}

TEST_F(PosixFileSystemTest, ReplaceFileAtRefusesADirectoryAndALink) {
  tree.dir("list");
  tree.file("target", "T");
  tree.symlink("target", "link");
  DirHandle dir = root();
  EXPECT_EQ(fs.replaceFileAt(dir, "list", "x"), (SysError{"open", EISDIR}));
  EXPECT_EQ(fs.replaceFileAt(dir, "link", "x"), (SysError{"open", ELOOP}));
  EXPECT_EQ(tree.read("target"), "T");
  // Only "list", "target" and "link" remain: a refused replacement creates nothing.
  EXPECT_EQ(tree.snapshot().size(), 3u);
}

}  // namespace
}  // namespace cyrfix
