/*
 * Checks that the garble path table and PathSet agree with each other and with the command line.
 * Each name must round-trip through parseGarblePath and garblePathName, names must be distinct and
 * descriptions single-line. The names and their order must match a fixed list that users type
 * after --from, near-misses must parse to nothing, and set operations must hold exactly what was
 * added.
 */
#include "full_repair/garble_paths.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace cyrfix {
namespace {

TEST(GarblePaths, EveryNameParsesBackToItsPath) {
  std::set<std::string_view> names;
  for (const GarblePathInfo& info : garblePaths()) {
    EXPECT_EQ(parseGarblePath(info.name), info.path) << info.name;
    EXPECT_EQ(garblePathName(info.path), info.name);
    EXPECT_FALSE(info.description.empty()) << info.name;
    EXPECT_EQ(info.description.find('\n'), std::string_view::npos) << info.name;
    names.insert(info.name);
  }
  // A std::set drops repeats, so this size means no two paths share a name.
  EXPECT_EQ(names.size(), kGarblePathCount);
  EXPECT_EQ(garblePaths().size(), kGarblePathCount);
}

TEST(GarblePaths, DocumentedNames) {
  // The names that users type after --from and see in the output: a change here is a change
  // of the command line.
  const char* const documented[] = {"raw-866",    "raw-1251",    "raw-koi8r", "866>unzip",
                                    "1251>unzip", "utf8>unzip",  "866>437",   "1251>437",
                                    "utf8>437",   "1251>maccyr", "866>mac",   "866>850",
                                    "1251>1252",  "koi8r>1252",  "utf8>1252", "utf8>mac"};
  // ASSERT ends the test when the lengths differ, so the loop below never reads past either list.
  ASSERT_EQ(std::size(documented), kGarblePathCount);
  for (std::size_t i = 0; i < kGarblePathCount; ++i) {
    EXPECT_EQ(garblePaths()[i].name, documented[i]);
  }
}

TEST(GarblePaths, OtherTextIsNoPath) {
  for (std::string_view text : {"", "866", "866>MAC", " 866>mac", "866>mac ", "raw-utf8",
                                "utf8>utf8", "866>mac,utf8>437", "mac"}) {
    EXPECT_EQ(parseGarblePath(text), std::nullopt) << "[" << text << "]";
  }
}

TEST(GarblePaths, PathSetHoldsWhatWasAdded) {
  PathSet set;
  EXPECT_TRUE(set.empty());
  set.add(GarblePath::kUtf8Cp1252);
  set.add(GarblePath::kRaw866);
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.contains(GarblePath::kUtf8Cp1252));
  EXPECT_TRUE(set.contains(GarblePath::kRaw866));
  EXPECT_FALSE(set.contains(GarblePath::k866MacRoman));
  // all() sets the low kGarblePathCount bits, 0xFFFF for sixteen paths, so its size equals the
  // path count.
  EXPECT_EQ(PathSet::all().size(), kGarblePathCount);
  for (const GarblePathInfo& info : garblePaths()) {
    EXPECT_TRUE(PathSet::all().contains(info.path));
    EXPECT_EQ((PathSet(info.path) | set).contains(info.path), true);
  }
  // set holds kUtf8Cp1252 and kRaw866: intersecting with {kRaw866} keeps kRaw866 alone, and with
  // {kUtf8MacRoman} leaves nothing.
  EXPECT_EQ(set & PathSet(GarblePath::kRaw866), PathSet(GarblePath::kRaw866));
  EXPECT_TRUE((set & PathSet(GarblePath::kUtf8MacRoman)).empty());
}

}  // namespace
}  // namespace cyrfix
