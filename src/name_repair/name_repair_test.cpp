/*
 * Tests generateUpdatedFileName against a replacement table written out again here, comparing both
 * the repaired name and the trace. repair runs one name through a fresh StringPrinter and returns
 * both. The cases cover every row alone and inside a word, every base with every dropped mark, and
 * dropped marks in any position. They also cover malformed UTF-8, where each undecodable byte
 * comes out as U+FFFD with one trace line, the printable and unprintable trace forms, and the
 * absence of state between calls.
 */
#include "name_repair/name_repair.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace cyrfix {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The trace line of a printable character: key, the character quoted, the character.
std::string line(std::string_view key, std::string_view ch) {
  // Only the printable form. Unprintable characters have no quoted part, so the cases that need
  // one spell out their trace by hand, as the tab case does.
  return std::string(key) + " '" + std::string(ch) + "' " + std::string(ch) + "\n";
}

// U+FFFD is printable, so each bad byte traces as this quoted line.
const std::string kFffdLine = line("U+FFFD", "\uFFFD");

struct Repair {
  std::string output;
  std::string trace;
};

// A fresh printer per call, so trace holds this name's lines only.
Repair repair(std::string_view name) {
  StringPrinter printer;
  std::string output = generateUpdatedFileName(name, printer);
  return {std::move(output), std::move(printer.text)};
}

struct Mark {
  std::string_view key;
  std::string_view utf8;
};

// The eight dropped marks, in the order of charsToSkip, each with the key it traces under.
const Mark kSkippedMarks[] = {
    {"U+0308", "\u0308"}, {"U+0301", "\u0301"}, {"U+0302", "\u0302"}, {"U+0300", "\u0300"},
    {"U+0306", "\u0306"}, {"U+0327", "\u0327"}, {"U+0303", "\u0303"}, {"U+030A", "\u030A"},
};

// Keys and UTF-8 of base and mark build the expected trace; replacement is the expected output for
// the pair.
struct Row {
  std::string_view baseKey;
  std::string_view base;
  std::string_view markKey;
  std::string_view mark;
  std::string_view replacement;
};

// Written out independently of the table in the code, so that a mistyped code point on either
// side shows up.
const Row kRows[] = {
    {"U+0041", "A", "U+0308", "\u0308", "\u0410"},       // А
    {"U+0041", "A", "U+0301", "\u0301", "\u0447"},       // ч
    {"U+0041", "A", "U+0302", "\u0302", "\u0445"},       // х
    {"U+0043", "C", "U+0327", "\u0327", "\u0432"},       // в
    {"U+0045", "E", "U+0300", "\u0300", "\u0449"},       // щ
    {"U+0045", "E", "U+0308", "\u0308", "\u0448"},       // ш
    {"U+0045", "E", "U+0302", "\u0302", "\u0446"},       // ц
    {"U+0049", "I", "U+0308", "\u0308", "\u044C"},       // ь
    {"U+0049", "I", "U+0302", "\u0302", "\u044B"},       // ы
    {"U+004F", "O", "U+0302", "\u0302", "\u044F"},       // я
    {"U+0055", "U", "U+0302", "\u0302", "\u0454"},       // є
    {"U+0061", "a", "U+0308", "\u0308", "\u041A"},       // К
    {"U+0061", "a", "U+0303", "\u0303", "\u041B"},       // Л
    {"U+0061", "a", "U+0301", "\u0301", "\u0417"},       // З
    {"U+0061", "a", "U+030A", "\u030A", "\u041C"},       // М
    {"U+0063", "c", "U+0327", "\u0327", "\u041D"},       // Н
    {"U+0065", "e", "U+0300", "\u0300", "\u041F"},       // П
    {"U+0065", "e", "U+0308", "\u0308", "\u0421"},       // С
    {"U+0065", "e", "U+0302", "\u0302", "\u0420"},       // Р
    {"U+0069", "i", "U+0301", "\u0301", "\u0422"},       // Т
    {"U+0075", "u", "U+0308", "\u0308", "\u042F"},       // Я
    {"U+0413", "\u0413", "U+0301", "\u0301", "\u043E"},  // Г -> о
    {"U+0438", "\u0438", "U+0306", "\u0306", "\u0439"},  // и -> й
    {"U+0443", "\u0443", "U+0301", "\u0301", "\u043F"},  // у -> п
};

TEST(NameRepair, EveryRowReplacesItsPairAndDropsTheMark) {
  for (const Row& row : kRows) {
    const std::string pair = std::string(row.base) + std::string(row.mark);
    SCOPED_TRACE(pair);
    const Repair alone = repair(pair);
    // Alone, the pair becomes just the replacement letter. The trace still has two lines: the
    // base, then the mark in its own pass.
    EXPECT_EQ(alone.output, row.replacement);
    EXPECT_EQ(alone.trace, line(row.baseKey, row.base) + line(row.markKey, row.mark));

    // Inside a word. Built by appending: `"x" + std::string(...)` prepends to a temporary,
    // which g++ 12 at -O3 reports as an overlapping memcpy of 2^63 bytes (GCC bug 105329).
    const std::string inWord = std::string("x").append(pair).append("y");
    // Neither x nor y is a base, so only the pair changes.
    EXPECT_EQ(repair(inWord).output, std::string("x").append(row.replacement).append("y"));
  }
}

TEST(NameRepair, PairsWithoutARowKeepTheBareBase) {
  // Every base of the table with every dropped mark: exactly the listed pairs are replaced;
  // any other pair loses its mark and keeps the base.
  const std::string_view bases[] = {"A", "C", "E", "I", "O",      "U",      "a",
                                    "c", "e", "i", "u", "\u0413", "\u0438", "\u0443"};
  // This reaches 24 only when every row's base is in bases and every row's mark is in
  // kSkippedMarks.
  int replaced = 0;
  for (std::string_view base : bases) {
    for (const Mark& mark : kSkippedMarks) {
      const std::string pair = std::string(base) + std::string(mark.utf8);
      SCOPED_TRACE(pair);
      std::string expected(base);
      for (const Row& row : kRows) {
        if (row.base == base && row.mark == mark.utf8) {
          expected = row.replacement;
          ++replaced;
        }
      }
      // A pair without a row comes out as the bare base: the mark is dropped and nothing replaces
      // the base.
      EXPECT_EQ(repair(pair).output, expected);
    }
  }
  EXPECT_EQ(replaced, 24);
}

TEST(NameRepair, DroppedMarksVanishWhereverTheyStand) {
  for (const Mark& mark : kSkippedMarks) {
    const std::string m(mark.utf8);
    SCOPED_TRACE(mark.key);
    EXPECT_EQ(repair(m).output, "");
    EXPECT_EQ(repair(m).trace, line(mark.key, m));
    EXPECT_EQ(repair(m + "x").output, "x");                 // at the start
    EXPECT_EQ(repair("x" + m).output, "x");                 // after a letter that is no base
    EXPECT_EQ(repair("B" + m + "x").output, "Bx");          // after a base-less capital
    // O with diaeresis has no row, so both marks go and O stays. U+0304 in the next line is a mark
    // outside the set and is copied.
    EXPECT_EQ(repair("O\u0308" + m).output, "O");           // after another dropped mark
    EXPECT_EQ(repair("\u0304" + m).output, "\u0304");       // after a kept mark
    EXPECT_EQ(repair("1" + m + m + m + "2").output, "12");  // repeated
  }
}

// One edge case: a label shown by SCOPED_TRACE, the name, the expected output and the expected
// trace.
struct Case {
  const char* what;
  std::string name;
  std::string output;
  std::string trace;  // empty: not compared here
};

TEST(NameRepair, EdgeCases) {
  // After a base, only the next character can select a row, so a second mark is just dropped. A
  // base at the end, before a bad byte, a cut-short mark or an astral character meets a character
  // that no row has, and is copied. Each byte that does not decode, as in the surrogate and
  // overlong forms, becomes one U+FFFD. Keys take five hex digits above U+FFFF and six above
  // U+FFFFF. Tab, line feed, NUL, no-break space, soft hyphen, private use and U+1F970 are
  // expected without the quoted part.
  const Case cases[] = {
      {"empty name", "", "", ""},
      {"A + diaeresis", "A\u0308", "\xD0\x90", line("U+0041", "A") + line("U+0308", "\u0308")},
      {"e + diaeresis", "e\u0308", "\u0421", ""},
      {"e + circumflex", "e\u0302", "\u0420", ""},
      {"E + acute has no row", "E\u0301", "E", line("U+0045", "E") + line("U+0301", "\u0301")},
      {"A + ring above has no row", "A\u030A", "A", ""},
      {"O + diaeresis has no row", "O\u0308", "O", ""},
      {"A last", "xA", "xA", line("U+0078", "x") + line("U+0041", "A")},
      {"two marks after a base: the first selects", "a\u0301\u0308", "\u0417",
       line("U+0061", "a") + line("U+0301", "\u0301") + line("U+0308", "\u0308")},
      {"second mark does not select", "a\u0304\u0308", "a\u0304", ""},
      {"mark outside the set is copied", "A\u0304", "A\u0304",
       line("U+0041", "A") + line("U+0304", "\u0304")},
      {"name begins with a mark", "\u0308abc", "abc", ""},
      {"precomposed A-diaeresis", "\u00C4", "\u00C4", line("U+00C4", "\u00C4")},
      {"precomposed yo", "\u0451\u0419", "\u0451\u0419", ""},
      {"i + breve", "\u0438\u0306", "\u0439", ""},
      {"ie + diaeresis", "\u0435\u0308", "\u0435", ""},
      {"I + breve", "\u0418\u0306", "\u0418", ""},
      {"C + cedilla", "C\u0327", "\xD0\xB2", ""},
      {"u + acute", "\u0443\u0301", "\u043F", ""},
      {"ghe + acute is no row", "\u0433\u0301", "\u0433", ""},
      {"bad byte between letters",
       "x\xFF"
       "y",
       "x\xEF\xBF\xBD"
       "y",
       line("U+0078", "x") + kFffdLine + line("U+0079", "y")},
      {"cut-short sequence",
       "\xE2\x82"
       "A",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "A",
       kFffdLine + kFffdLine + line("U+0041", "A")},
      {"base before a bad byte", "A\xFF", "A\xEF\xBF\xBD", line("U+0041", "A") + kFffdLine},
      {"base before a cut-short mark", "A\xCC", "A\xEF\xBF\xBD", ""},
      {"encoded surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD",
       kFffdLine + kFffdLine + kFffdLine},
      {"overlong A", "\xC1\x81", "\uFFFD\uFFFD", ""},
      {"overlong diaeresis is not a mark", "A\xE0\x8C\x88", "A\uFFFD\uFFFD\uFFFD", ""},
      {"U+FFFD itself", "\uFFFD", "\uFFFD", kFffdLine},
      {"astral character", "\U0001F600", "\U0001F600", "U+1F600 '\U0001F600' \U0001F600\n"},
      {"base before an astral character", "A\U0001F600", "A\U0001F600", ""},
      {"space", " ", " ", "U+0020 ' '  \n"},
      {"tab", "\t", "\t", "U+0009 \t\n"},
      {"line feed", "\n", "\n", "U+000A \n\n"},
      {"NUL", "\0"s, "\0"s, "U+0000 \0\n"s},
      {"no-break space", "\u00A0", "\u00A0", "U+00A0 \u00A0\n"},
      {"soft hyphen", "\u00AD", "\u00AD", "U+00AD \u00AD\n"},
      {"private use, six digits", "\U0010FFFD", "\U0010FFFD", "U+10FFFD \U0010FFFD\n"},
      {"assigned only after Unicode 10.0", "\U0001F970", "\U0001F970", "U+1F970 \U0001F970\n"},
      {"assigned in Unicode 10.0", "\U0001F92A", "\U0001F92A", "U+1F92A '\U0001F92A' \U0001F92A\n"},
      {"damaged invoice name", "e\u0308A\u0301\u2022\u201A-\u2030\u2020\u2122.pdf",
       "\u0421\u0447\u2022\u201A-\u2030\u2020\u2122.pdf", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Repair result = repair(c.name);
    EXPECT_EQ(result.output, c.output);
    // An empty expected trace is compared only for the empty name, where no line is written at
    // all.
    if (!c.trace.empty() || c.name.empty()) {
      EXPECT_EQ(result.trace, c.trace);
    }
  }
}

TEST(NameRepair, NamesWithoutDroppedMarksComeBackUnchanged) {
  // Bare bases without marks, precomposed letters, marks outside the set and control characters
  // all pass through byte for byte.
  const std::string names[] = {
      "Report 2019 (final).txt",
      "\u041E\u0442\u0447\u0451\u0442.docx",  // Отчёт, precomposed
      "\u00C4\u00D6\u00DC\u00E9",
      "A\u0304O\u0323",  // marks outside the set
      "\u4E2D\u6587\U0001F600",
      "\x7F\x01\t",
      "AaEeIiOoUuCc",
  };
  for (const std::string& name : names) {
    EXPECT_EQ(repair(name).output, name);
  }
}

TEST(NameRepair, TracesOneLinePerDecodedCharacter) {
  // Dropped marks, bad bytes and the look-ahead character each get exactly one line.
  const Repair result = repair("a\u0301\xFF\u0308\U0001F600z");
  EXPECT_EQ(result.output, "\u0417\uFFFD\U0001F600z");
  EXPECT_EQ(result.trace, line("U+0061", "a") + line("U+0301", "\u0301") + kFffdLine +
                              line("U+0308", "\u0308") + line("U+1F600", "\U0001F600") +
                              line("U+007A", "z"));
}

TEST(NameRepair, KeepsNothingBetweenCalls) {
  StringPrinter printer;
  // One printer across three calls. The second name is already the Cyrillic letter and is copied,
  // the third repeats the first, and the trace is the three traces in order.
  EXPECT_EQ(generateUpdatedFileName("a\u0301", printer), "\u0417");
  EXPECT_EQ(generateUpdatedFileName("\u0417", printer), "\u0417");
  EXPECT_EQ(generateUpdatedFileName("a\u0301", printer), "\u0417");
  EXPECT_EQ(printer.text, line("U+0061", "a") + line("U+0301", "\u0301") +
                              line("U+0417", "\u0417") + line("U+0061", "a") +
                              line("U+0301", "\u0301"));
}

}  // namespace
}  // namespace cyrfix
