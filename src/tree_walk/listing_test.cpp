/*
 * Tests for directory listing over real temporary trees. They cover entry kinds as seen without
 * following links, byte order of names, fixed error messages, and which paths may pass through
 * symbolic links. FailingStatFileSystem wraps the real file system so that queries of chosen names
 * fail with a chosen errno. This lets the tests reproduce an entry that vanishes between reading
 * names and querying them, and a query that is refused. ListingTest opens a start path and lists
 * it under that same path string, so error messages can be compared against the input path. The
 * last test checks that PackedListing returns each name and kind it was built from.
 */
#include "tree_walk/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::TempTree;

/// The real file system, except that queries of chosen names fail with a chosen errno: an
/// entry that vanishes between the reading of the names and its query, or one that may not
/// be queried.
class FailingStatFileSystem final : public testing::ForwardingFileSystem {
 public:
  FailingStatFileSystem(std::set<std::string> names, int err)
      : names_(std::move(names)), err_(err) {}
  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
    // The error's operation name follows the follow flag, as the message of a real query would.
    if (names_.count(name) != 0) return unexpected(SysError{follow ? "stat" : "lstat", err_});
    // Every other name is passed to real_ unchanged.
    return real_.statAt(dir, name, follow);
  }

 private:
  std::set<std::string> names_;
  int err_;
};

class ListingTest : public ::testing::Test {
 protected:
  /// Opens `path` as the walk opens its start path and lists it under that same path.
  Result<std::vector<DirEntry>> listPath(const std::string& path) {
    return listPath(posixFileSystem(), path);
  }
  Result<std::vector<DirEntry>> listPath(FileSystem& fs, const std::string& path) {
    // The same path string goes to openStartDir and to list, so every error message names the path
    // as the test wrote it.
    Result<DirHandle> dir = openStartDir(fs, path);
    if (!dir) return unexpected(dir.error());
    return list(fs, *dir, path);
  }

  TempTree tree;
};

TEST_F(ListingTest, EmptyDirectoryYieldsNoEntries) {
  // An empty directory gives no entries, which shows that "." and ".." are left out.
  auto entries = listPath(tree.root());
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  EXPECT_TRUE(entries->empty());
}

// Entries are queried without following links: a link to a directory and a dangling link are both
// listed as non-directories, and so is a FIFO.
TEST_F(ListingTest, OnlyRealDirectoriesAreDirectories) {
  tree.dir("dir");
  tree.file("file", "x");
  tree.symlink("dir", "linkToDir");
  tree.symlink("nowhere", "dangling");
  tree.symlink("file", "linkToFile");
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0644), 0);

  auto entries = listPath(tree.root());
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"dangling", false},
                                             {"dir", true},
                                             {"fifo", false},
                                             {"file", false},
                                             {"linkToDir", false},
                                             {"linkToFile", false}}));
}

TEST_F(ListingTest, SortsByUnsignedBytesPrefixFirst) {
  // "B" (0x42) < "Z" < "a" (0x61) < "ab" < Cyrillic (0xD0 0x.., 0xD1 0x..): a signed
  // comparison would put the Cyrillic names first.
  for (const char* name : {"я", "ab", "Б", "a", "Z", "B", "a b", "_x"}) tree.file(name);
  auto entries = listPath(tree.root());
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  std::vector<std::string> names;
  for (const DirEntry& e : *entries) names.push_back(e.name);
  // Byte order puts uppercase before "_", "_" before lowercase, "a" before "a b" before "ab", and
  // two-byte Cyrillic last.
  EXPECT_EQ(names, (std::vector<std::string>{"B", "Z", "_x", "a", "a b", "ab", "Б", "я"}));
}

TEST_F(ListingTest, ListsThroughASymbolicLinkInThePath) {
  tree.dir("real");
  tree.file("real/inside");
  tree.symlink("real", "link");
  // Only the start path may pass through a link, and the link's target is listed.
  auto entries = listPath(tree.path("link"));
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"inside", false}}));
}

TEST_F(ListingTest, FailuresHaveTheirFixedForms) {
  tree.file("file");
  struct Case {
    std::string path;
    std::string message;
  };
  // A regular file opens as a start path, and its failure comes from reading names, with
  // "readdirent" and no path. An empty path fails at open, giving "open : ...".
  const Case cases[] = {
      {tree.path("file"), "readdirent: not a directory"},
      {tree.path("missing"), "open " + tree.path("missing") + ": no such file or directory"},
      {tree.path("missing/below"),
       "open " + tree.path("missing/below") + ": no such file or directory"},
      {tree.path("file/below"), "open " + tree.path("file/below") + ": not a directory"},
      {"", "open : no such file or directory"},
  };
  for (const Case& c : cases) {
    auto entries = listPath(c.path);
    ASSERT_FALSE(entries.has_value()) << c.path;
    EXPECT_EQ(entries.error().message, c.message) << c.path;
  }
}

TEST_F(ListingTest, EntryThatVanishedBeforeItsQueryIsLeftOut) {
  tree.file("a");
  tree.file("gone");
  tree.file("z");
  // ENOENT from a query means the entry vanished, so it is dropped and the rest stay in order.
  FailingStatFileSystem fs({"gone"}, ENOENT);
  auto entries = listPath(fs, tree.root());
  ASSERT_TRUE(entries.has_value()) << entries.error().message;
  EXPECT_EQ(*entries, (std::vector<DirEntry>{{"a", false}, {"z", false}}));
}

TEST_F(ListingTest, FailedQueryFailsTheWholeListingWithTheUncleanedPath) {
  tree.file("a");
  tree.file("locked");
  // Any other errno fails the whole listing rather than dropping the entry.
  FailingStatFileSystem fs({"locked"}, EACCES);
  // The path goes into the message as given, trailing "/" and all.
  const std::string path = tree.root() + "/";
  auto entries = listPath(fs, path);
  ASSERT_FALSE(entries.has_value());
  // The trailing "/" of the given path plus the "/" joined before the name give the double slash.
  EXPECT_EQ(entries.error().message, "lstat " + tree.root() + "//locked: permission denied");
}

TEST_F(ListingTest, PermissionFailuresOnARealTree) {
  // A process with effective user id 0 is skipped because permission bits do not stop root.
  if (::geteuid() == 0) GTEST_SKIP() << "root bypasses permission bits";
  // Mode 0300 allows search but not reading, so the open fails.
  tree.dir("unreadable", 0300);
  tree.dir("unsearchable");
  tree.file("unsearchable/x");
  // Mode 0600 allows reading names but not searching, so the names can be read and the query of
  // "x" is what fails.
  ASSERT_EQ(::chmod(tree.path("unsearchable").c_str(), 0600), 0);

  auto unreadable = listPath(tree.path("unreadable"));
  ASSERT_FALSE(unreadable.has_value());
  EXPECT_EQ(unreadable.error().message, "open " + tree.path("unreadable") + ": permission denied");

  auto unsearchable = listPath(tree.path("unsearchable"));
  ASSERT_FALSE(unsearchable.has_value());
  EXPECT_EQ(unsearchable.error().message,
            "lstat " + tree.path("unsearchable") + "/x: permission denied");
}

TEST_F(ListingTest, SubdirectoryIsNeverOpenedThroughALink) {
  tree.dir("real");
  tree.symlink("real", "link");
  Result<DirHandle> root = openStartDir(posixFileSystem(), tree.root());
  ASSERT_TRUE(root.has_value());
  // "top/real" is only the path used in messages; the directory is opened by name relative to
  // root.
  EXPECT_TRUE(openSubDir(posixFileSystem(), *root, "real", "top/real").has_value());
  Result<DirHandle> viaLink = openSubDir(posixFileSystem(), *root, "link", "top/link");
  ASSERT_FALSE(viaLink.has_value());
  // Opening a link without following it fails with ELOOP, which appears as "too many levels of
  // symbolic links".
  EXPECT_EQ(viaLink.error().message, "open top/link: too many levels of symbolic links");
}

TEST(PackedListing, KeepsEveryNameAndKindInOrder) {
  // The entries are deliberately unsorted: PackedListing keeps the given order. They include an
  // empty name, a 255-byte name and non-UTF-8 bytes.
  const std::vector<DirEntry> entries = {{"a", false},
                                         {"", true},
                                         {std::string(255, 'x'), true},
                                         {"\xD0\x90\xFF", false},
                                         {"short", true}};
  PackedListing packed(entries);
  ASSERT_EQ(packed.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(packed.name(i), entries[i].name) << i;
    EXPECT_EQ(packed.isDir(i), entries[i].isDir) << i;
  }
  // A default-constructed listing holds no entries.
  EXPECT_EQ(PackedListing().size(), 0u);
}

}  // namespace
}  // namespace cyrfix
