// Bad input, end to end: awkward names, damaged or hostile list files, symbolic-link loops and
// start paths that cannot be walked. Each case either succeeds correctly (and a second run then
// changes nothing) or ends with one clear error line and exit status 1; none loses anything.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/checks.h"
#include "cli/run_cyrfix.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::lastLine;
using testing::RunResult;
using testing::TempTree;
using testing::userContents;

using testing::kDamagedA;
using testing::kRepairedA;
const std::string kFffd = "\xEF\xBF\xBD";
const std::string& kList = testing::kListName;

/// A canonical list of about `bytes` bytes: ASCII keys in order, so that adding a Cyrillic key
/// appends it at the end.
std::string bigListText(size_t bytes) {
  const std::string value(1000, 'v');
  std::string text = "{";
  for (int i = 0; text.size() < bytes; ++i) {
    char key[16];
    snprintf(key, sizeof key, "k%07d", i);
    if (text.size() > 1) text += ',';
    // Appended piece by piece: `"\"" + std::string(key)` prepends to a temporary, which g++ 12
    // at -O3 reports as an overlapping memcpy of 2^63 bytes (GCC bug 105329).
    text.append("\"").append(key).append("\":\"").append(value).append("\"");
  }
  return text + "}";
}

/// A snapshot without the lists' contents (their names stay).
std::map<std::string, std::string> withoutLists(std::map<std::string, std::string> snapshot) {
  for (auto& [name, value] : snapshot) {
    if (name == kList || name.ends_with("/" + kList)) value = "list";
  }
  return snapshot;
}

struct Case {
  const char* what;
  std::function<void(const TempTree&)> make;  // builds the tree below the test's root
  std::vector<std::string> args;              // run in the root
  std::string line;                           // the error line; empty for a run that succeeds
  std::function<void(const TempTree&)> check = nullptr;  // more checks after the run
};

std::vector<Case> cases() {
  const std::string longRepaired = kRepairedA + std::string(252, 'x');  // 254 bytes
  return {
      {"a line feed in a name",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/" + kDamagedA + "\nsecond line", "lf");
       },
       {"-path", "t"},
       "",
       [](const TempTree& t) { EXPECT_EQ(t.read("t/" + kRepairedA + "\nsecond line"), "lf"); }},
      {"a tab in a name",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/tab\t" + kDamagedA, "tab");
         t.file("t/tab\tonly", "plain tab");
       },
       {"-path", "t"},
       "",
       [](const TempTree& t) {
         EXPECT_EQ(t.read("t/tab\t" + kRepairedA), "tab");
         EXPECT_EQ(t.read("t/tab\tonly"), "plain tab");
       }},
      // Raw bytes of another code page keep their name: turning them into U+FFFD would lose
      // the original bytes for good and fold different names into one.
      {"invalid UTF-8 in a name keeps its bytes",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/bad\xFF\xC0" + kDamagedA, "bad");
         t.file("t/" + std::string(255, '\xFF'), "long");
       },
       {"-path", "t"},
       "",
       [](const TempTree& t) {
         EXPECT_EQ(t.read("t/bad\xFF\xC0" + kDamagedA), "bad");
         EXPECT_EQ(t.read("t/" + std::string(255, '\xFF')), "long");
         EXPECT_EQ(t.snapshot("t").count(kList), 0u) << "nothing was renamed, so no list";
       }},
      {"a 255-byte name whose \"_\" chain reaches the length limit",
       [longRepaired](const TempTree& t) {
         t.dir("t");
         t.file("t/" + kDamagedA + std::string(252, 'x'), "damaged");  // 255 bytes
         t.file("t/" + longRepaired, "taken");                         // 254 bytes
         t.file("t/_" + longRepaired, "taken too");                    // 255 bytes
       },
       {"-path", "t"},
       "stat t/__" + longRepaired + ": file name too long"},
      {"a list with a byte-order mark",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/x", "x");
         t.file("t/" + kList, "\xEF\xBB\xBF{}");
       },
       {"-path", "t"},
       "invalid character '\\ufeff' looking for beginning of value"},
      {"a list with a trailing comma",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/x", "x");
         t.file("t/" + kList, "{\"a\":\"b\",}");
       },
       {"-path", "t"},
       "invalid character '}' looking for beginning of object key string"},
      {"a list of a million nested \"[\"",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/x", "x");
         t.file("t/" + kList, std::string(1000000, '['));
       },
       {"-path", "t"},
       "unexpected end of JSON input"},
      {"a list of a million nested, closed arrays",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/x", "x");
         t.file("t/" + kList, std::string(1000000, '[') + std::string(1000000, ']'));
       },
       {"-path", "t"},
       "cannot unmarshal array into an object value"},
      {"a 50 MB list is loaded, kept and extended",
       [](const TempTree& t) {
         t.dir("t");
         t.file("t/" + kDamagedA, "renamed beside a big list");
         t.file("t/" + kList, bigListText(50u << 20));
       },
       {"-path", "t"},
       "",
       [](const TempTree& t) {
         std::string expected = bigListText(50u << 20);
         expected.pop_back();
         expected += ",\"" + kRepairedA + "\":\"" + kDamagedA + "\"}";
         EXPECT_TRUE(t.read("t/" + kList) == expected);
       }},
      {"a symbolic-link loop inside the tree is passed over like a file",
       [](const TempTree& t) {
         t.dir("t");
         t.symlink("loop", "t/loop");
         t.symlink(kDamagedA, "t/" + kDamagedA);  // renamed, it leads to "Ä", which is gone
       },
       {"-path", "t"},
       "",
       [](const TempTree& t) {
         EXPECT_EQ(t.snapshot("t")["loop"], "l -> loop");
         EXPECT_EQ(t.snapshot("t")[kRepairedA], "l -> " + kDamagedA);
       }},
      {"a symbolic-link loop under the repaired name",
       [](const TempTree& t) {
         t.dir("t");
         t.symlink(kRepairedA, "t/" + kRepairedA);
         t.file("t/" + kDamagedA, "blocked");
       },
       {"-path", "t"},
       "stat t/" + kRepairedA + ": too many levels of symbolic links"},
      {"a start path that is a symbolic-link loop",
       [](const TempTree& t) { t.symlink("loop", "loop"); },
       {"-path", "loop"},
       "open loop: too many levels of symbolic links"},
      {"a missing start path",
       [](const TempTree&) {},
       {"-path", "missing"},
       "open missing: no such file or directory"},
      {"an empty start path",
       [](const TempTree&) {},
       {"-path="},
       "open : no such file or directory"},
      {"a start path that is a file",
       [](const TempTree& t) { t.file("file", "f"); },
       {"-path", "file"},
       "readdirent: not a directory"},
      {"a start path that is a dangling link",
       [](const TempTree& t) { t.symlink("nowhere", "dangling"); },
       {"-path", "dangling"},
       "open dangling: no such file or directory"},
  };
}

TEST(BadInput, EachCaseIsOneClearLineOrASuccessAndLosesNothing) {
  int tried = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    c.make(tree);
    const auto before = tree.snapshot();
    const auto contents = userContents(tree);

    RunResult r = testing::runProgram(CYRFIX_BINARY, c.args, tree.root());
    ++tried;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(userContents(tree), contents);
    if (c.line.empty()) {
      EXPECT_EQ(r.status, 0);
      // A successful run's last line is one of the walk's own, never an error.
      EXPECT_TRUE(r.out.empty() || lastLine(r.out).starts_with("..")) << lastLine(r.out);
      // A second run leaves every name and file alone. (A list may be written again: an old
      // name's bad bytes, saved as \ufffd escapes, come back as U+FFFD and are then written
      // as the character itself.)
      const auto after = withoutLists(tree.snapshot());
      RunResult again = testing::runProgram(CYRFIX_BINARY, c.args, tree.root());
      EXPECT_EQ(again.status, 0);
      EXPECT_TRUE(withoutLists(tree.snapshot()) == after);
    } else {
      EXPECT_EQ(lastLine(r.out), c.line);
      EXPECT_EQ(r.status, 1);
      // The walk stops before it changes anything in these trees.
      EXPECT_TRUE(tree.snapshot() == before);
    }
    if (c.check) c.check(tree);
  }
  EXPECT_EQ(tried, 16);
}

}  // namespace
}  // namespace cyrfix
