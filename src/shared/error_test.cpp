/*
 * Checks the error helpers against fixed strings: the errno wording, the "errno N" fallback, that
 * every number in the Linux range has a table text, the three message forms, and how withPath
 * places the path.
 */
#include "shared/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace cyrfix {
namespace {

// Each listed errno must map to exactly this lower-case text on whatever platform the test is
// built on.
TEST(Error, DescribesErrnoInLowerCaseBsdWording) {
  const std::pair<int, const char*> cases[] = {
      {ENOENT, "no such file or directory"},
      {EEXIST, "file exists"},
      {ENOTDIR, "not a directory"},
      {EACCES, "permission denied"},
      {EPERM, "operation not permitted"},
      {ELOOP, "too many levels of symbolic links"},
      {ENAMETOOLONG, "file name too long"},
      {ENOTEMPTY, "directory not empty"},
      {EROFS, "read-only file system"},
      {EXDEV, "cross-device link"},
      {EISDIR, "is a directory"},
      {ENOSPC, "no space left on device"},
      {EIO, "input/output error"},
      {EAGAIN, "resource temporarily unavailable"},
      {EDQUOT, "disc quota exceeded"},
  };
  for (const auto& [err, text] : cases) EXPECT_EQ(errnoDescription(err), text) << err;
}

// Zero, a number far out of range and a negative number match no row, so each comes back as
// "errno" and its value.
TEST(Error, NumberWithoutTextIsErrnoN) {
  EXPECT_EQ(errnoDescription(0), "errno 0");
  EXPECT_EQ(errnoDescription(9999), "errno 9999");
  EXPECT_EQ(errnoDescription(-3), "errno -3");
}

// Numbers 1 to 133 are looped over, skipping the two the comment marks as unused.
TEST(Error, EveryPlatformNumberHasAText) {
  // Every errno value the platform defines below 134 (the Linux range) has a description.
  for (int err = 1; err < 134; ++err) {
    if (err == 41 || err == 58) continue;  // unused numbers on Linux
    // rfind with position 0 returns 0 only when the text starts with "errno ". Requiring it to be
    // different from 0 asserts that a table row was found.
    EXPECT_NE(errnoDescription(err).rfind("errno ", 0), 0u) << err;
  }
}

// An empty path still yields both separators, and readDirError's message leaves the path out
// entirely.
TEST(Error, MessageForms) {
  EXPECT_EQ(fileSystemError("open", "a/b", ENOENT).message, "open a/b: no such file or directory");
  EXPECT_EQ(fileSystemError("open", "", ENOENT).message, "open : no such file or directory");
  EXPECT_EQ(renameError("a/x", "a/y", EEXIST).message, "rename a/x a/y: file exists");
  EXPECT_EQ(readDirError("a/b", ENOTDIR).message, "readdirent: not a directory");
}

// The second case builds an Error directly with unnamedPath set, so it exercises the generic
// "PATH: message" branch.
TEST(Error, WithPathNamesWhatTheFixedMessageLeavesOut) {
  EXPECT_EQ(readDirError("a/b", ENOTDIR).withPath(), "readdirent a/b: not a directory");
  EXPECT_EQ((Error{"invalid character 'g' looking for beginning of value", "d/list.json"}
                 .withPath()),
            "d/list.json: invalid character 'g' looking for beginning of value");
  // A message that names its path already stays as it is.
  EXPECT_EQ(fileSystemError("open", "a/b", ENOENT).withPath(),
            "open a/b: no such file or directory");
}

}  // namespace
}  // namespace cyrfix
