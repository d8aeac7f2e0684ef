/*
 * Tests isPrintable against a table of code points, one or more per general category, each with
 * the reason it is or is not printable. The table includes code points added in Unicode 10.0 and
 * code points assigned only later, which pins the Unicode version the function follows. A second
 * test runs the whole ASCII range, which isPrintable answers without a table search.
 */
#include "shared/printable.h"

#include <gtest/gtest.h>

namespace cyrfix {
namespace {

// The cases cover the space as the only printable separator, each printable category, and the
// non-printable kinds: C0 and C1 controls, format characters, surrogates, private use,
// noncharacters and 0x110000.
TEST(Printable, FollowsUnicode10GeneralCategories) {
  struct Case {
    char32_t codePoint;
    bool printable;
    const char* why;
  };
  const Case cases[] = {
      {0x0020, true, "the space is the one printable separator"},
      {0x0041, true, "Lu"},
      {0x007E, true, "Sm"},
      {0x0000, false, "Cc"},
      {0x0009, false, "Cc, tab"},
      {0x007F, false, "Cc, DEL"},
      {0x0085, false, "Cc"},
      {0x00A0, false, "Zs other than the space"},
      {0x3000, false, "Zs"},
      {0x2028, false, "Zl"},
      {0x2029, false, "Zp"},
      {0x00AD, false, "Cf, soft hyphen"},
      {0x200D, false, "Cf, zero width joiner"},
      {0x00C4, true, "precomposed Latin letter"},
      {0x0410, true, "Cyrillic letter"},
      {0x0301, true, "Mn, combining acute"},
      {0x0308, true, "Mn, combining diaeresis"},
      {0x0903, true, "Mc"},
      {0x0488, true, "Me"},
      {0x0660, true, "Nd"},
      {0x2160, true, "Nl"},
      {0x00BD, true, "No"},
      {0x00AB, true, "Pi"},
      {0x20AC, true, "Sc"},
      {0xFFFD, true, "So, the replacement character"},
      {0x1F600, true, "So, emoji from Unicode 6.1"},
      {0x0860, true, "Lo, Syriac letter added in Unicode 10.0"},
      {0x20BF, true, "Sc, bitcoin sign added in Unicode 10.0"},
      {0x1F92A, true, "So, emoji added in Unicode 10.0"},
      {0x11A00, true, "Lo, Zanabazar Square added in Unicode 10.0"},
      {0x0560, false, "assigned only in Unicode 11.0"},
      {0x1F970, false, "assigned only in Unicode 11.0"},
      {0x08BE, false, "assigned only in Unicode 13.0"},
      {0x0378, false, "unassigned"},
      {0xFFFF, false, "noncharacter"},
      {0xD800, false, "Cs"},
      {0xE000, false, "Co"},
      {0xF8FF, false, "Co"},
      {0xF0000, false, "Co, plane 15"},
      {0x10FFFD, false, "Co, plane 16"},
      {0x10FFFF, false, "noncharacter, the last code point"},
      {0x110000, false, "not a code point"},
  };
  for (const Case& c : cases) {
    // A failure names the code point in hex, such as "U+a0", together with the reason from the
    // table.
    EXPECT_EQ(isPrintable(c.codePoint), c.printable)
        << "U+" << std::hex << static_cast<unsigned>(c.codePoint) << " (" << c.why << ")";
  }
}

// All 128 ASCII values are checked: 0x20 to 0x7E are printable, while DEL (0x7F) and the C0
// controls are not.
TEST(Printable, AsciiIsPrintableExactlyFromSpaceToTilde) {
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    EXPECT_EQ(isPrintable(cp), cp >= 0x20 && cp <= 0x7E) << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace cyrfix
