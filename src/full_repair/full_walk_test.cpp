#include "full_repair/full_walk.h"

#include <gtest/gtest.h>

#include <string>

namespace cyrfix {
namespace {

// A field must never hold a raw tab or line feed, or a script splitting at tabs would go wrong;
// an ordinary path stays exactly as it is.
TEST(ReportField, QuotesOnlyPathsThatWouldBreakALine) {
  struct Case {
    std::string path;
    std::string field;
  };
  const Case cases[] = {
      {"photos/\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.jpg",
       "photos/\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0.jpg"},
      {"a b/c'd", "a b/c'd"},
      {"a\"b", "a\"b"},
      {"\"quoted\"", "\"\\\"quoted\\\"\""},
      {"tab\there", "\"tab\\there\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string("esc\x1b[2J", 7), "\"esc\\x1b[2J\""},
      {"del\x7f", "\"del\\x7f\""},
      {"bad\xFF", "bad\xFF"},
      // C1 controls: U+0085 ends a line for splitlines() and many terminals.
      {"next\xC2\x85line", "\"next\\u0085line\""},
      {"csi\xC2\x9b", "\"csi\\u009b\""},
      // Other characters of two bytes stay as they are.
      {"\xC2\xA0nbsp\xD0\x90", "\xC2\xA0nbsp\xD0\x90"},
  };
  for (const Case& c : cases) EXPECT_EQ(reportField(c.path), c.field) << c.path;
}

TEST(ChangeReporter, SummaryCountsInWords) {
  StringPrinter out;
  ChangeReporter reporter(out, false);
  EXPECT_EQ(reporter.summary(false),
            "0 entries examined, 0 renamed, 0 merged, 0 took \"_\", 0 folders walked");
  reporter.enteredDirectory(".");
  reporter.started(WalkEntry{0, "x", "x", false});
  reporter.renamed(WalkEntry{0, "x", "x", false}, Repaired{"y"},
                   RenameOutcome{RenameOutcome::kPrefixed, "_y"}, "_y");
  EXPECT_EQ(reporter.summary(true),
            "1 entry examined, 1 renamed, 0 merged, 1 took \"_\", 1 folder walked; nothing was "
            "changed");
  EXPECT_EQ(out.text, "rename\tx\t_y\n");
}

}  // namespace
}  // namespace cyrfix
