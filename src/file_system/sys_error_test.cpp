#include <gtest/gtest.h>

#include "file_system/file_system.h"

namespace cyrfix {
namespace {

TEST(SysError, ComparesTheOperationWordNotItsAddress) {
  // A copy of the word at another address, as a literal from another file may be.
  const char read[] = "read";
  EXPECT_EQ((SysError{read, 21}), (SysError{"read", 21}));
  EXPECT_NE((SysError{read, 21}), (SysError{"read", 2}));
  EXPECT_NE((SysError{"open", 21}), (SysError{"read", 21}));
}

}  // namespace
}  // namespace cyrfix
