/*
 * Tests for the lexical path helpers in shared/path.h. Join is checked against a table of
 * directory and name pairs. Clean is checked on its edge cases. JoinEntry and appendJoinEntry,
 * given an already cleaned directory, must give what join gives. Names are treated as raw bytes.
 */
#include "shared/path.h"

#include <gtest/gtest.h>

namespace cyrfix {
namespace {

struct JoinCase {
  const char* dir;
  const char* name;
  const char* expected;
};

// Each case is run through join on its own. Repeated slashes collapse and "." elements drop. A
// ".." removes the element before it, stays put at the root, and is kept at the front of a
// relative path. For example, "a//b/../c" plus "x" becomes "a/c/x". Two empty operands give "",
// while clean("") gives ".".
TEST(Path, JoinCleansLexically) {
  const JoinCase cases[] = {
      {".", "x", "x"},
      {"data/", "x", "data/x"},
      {"a//b/../c", "x", "a/c/x"},
      {"", "x", "x"},
      {"", "", ""},
      {"d", "", "d"},
      {"/", "x", "/x"},
      {"/..", "x", "/x"},
      {"/../..", "x", "/x"},
      {"..", "x", "../x"},
      {"../..", "x", "../../x"},
      {"a/..", "x", "x"},
      {"a/../..", "x", "../x"},
      {"a/./b/", "x", "a/b/x"},
      {"a", "..", "."},
      {"a", ".", "a"},
      {"/", "..", "/"},
      {"/", "", "/"},
      {"a///b", "c//", "a/b/c"},
      {"./a", "b", "a/b"},
      {"a", "b/c/../../..", "."},
      {".", "..", ".."},
      {"x", ".hidden", "x/.hidden"},
      {"x", "...", "x/..."},
      {"x", "..a", "x/..a"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(join(c.dir, c.name), c.expected) << "join(\"" << c.dir << "\", \"" << c.name << "\")";
  }
}

TEST(Path, CleanOfEmptyIsDot) {
  EXPECT_EQ(clean(""), ".");
  EXPECT_EQ(clean("//"), "/");
  EXPECT_EQ(clean("./"), ".");
}

// The directories include "...", a lone 0xFF byte and root forms, so dot runs and non-UTF-8 bytes
// get no special treatment. The "kept:" prefix checks that appendJoinEntry appends and leaves what
// is already in the string.
TEST(Path, JoinEntryOfACleanDirectoryEqualsJoin) {
  const char* dirs[] = {"",   ".",    "./",    "/",    "//",      "..",    "../..", "/..", "a",
                        "a/", "a//b", "a/./b", "a/..", "a/../..", "/a/b/", "./a",   "...", "\xFF"};
  const char* names[] = {"x", "...", "..a", ".hidden", "\xD0\x90", "a b"};
  for (const char* dir : dirs) {
    for (const char* name : names) {
      EXPECT_EQ(joinEntry(clean(dir), name), join(dir, name)) << dir << " + " << name;
      std::string out = "kept:";
      appendJoinEntry(out, clean(dir), name);
      EXPECT_EQ(out, "kept:" + join(dir, name));
    }
  }
}

TEST(Path, NamesAreBytes) {
  // Bytes outside ASCII and invalid UTF-8 pass through untouched.
  EXPECT_EQ(join("\xD0\x90", "\xFF/x"), "\xD0\x90/\xFF/x");
}

}  // namespace
}  // namespace cyrfix
