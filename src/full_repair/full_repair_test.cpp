#include "full_repair/full_repair.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "shared/utf8.h"

namespace cyrfix {
namespace {

/// The decomposed form of a valid UTF-8 name, as a Mac file system stores it.
std::string nfd(const std::string& name) {
  utf8proc_uint8_t* out = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  EXPECT_NE(out, nullptr) << name;
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

bool isValidUtf8(const std::string& name) {
  return utf8proc_decompose(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                            static_cast<utf8proc_ssize_t>(name.size()), nullptr, 0,
                            UTF8PROC_DECOMPOSE) >= 0;
}

bool isNfc(const std::string& name) {
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  bool same = out != nullptr && name == reinterpret_cast<char*>(out);
  std::free(out);
  return same;
}

struct Case {
  const char* why;
  std::string name;                     // given composed; run composed and decomposed
  std::optional<std::string> repaired;  // nothing: left alone
};

// Inputs are the damaged forms: the Cyrillic name written in code page 866 and read back as
// Mac OS Roman ("Москва" -> "åÆ·™¢†").
const Case kCases[] = {
    // Damaged names come back whole.
    {"lower case after a capital", "åÆ·™¢†", "Москва"},
    {"upper case", "åéëäÇÄ", "МОСКВА"},
    {"all lower case (а-п are symbols in Mac OS Roman)", "¨Æ·™¢†", "москва"},
    {"digits, blanks, brackets and an extension", "åÆ·™¢† 2020 (™ÆØ®Ô).txt",
     "Москва 2020 (копия).txt"},
    {"\"_\", \"-\" and digits end a word", "é‚Á•‚_final-2019.docx", "Отчет_final-2019.docx"},
    {"a digit between a Cyrillic and a Latin word", "åÆ·™¢†2report", "Москва2report"},
    {"a Latin word beside a Cyrillic word", "î†©´ v2", "Файл v2"},
    {"Ё is the Apple logo of Mac OS Roman, ё is Ò", "\uF8FF¶ ® Ò¶", "Ёж и ёж"},
    {"numero sign among Cyrillic words", "Ñ•´Æ ¸12", "Дело №12"},

    // Alone, a name must spell well enough: the spelling model weighs letters, so a name
    // without letters, or with three or fewer, needs its folder to vouch for it.
    {"numero sign alone", "¸", std::nullopt},
    {"numero sign and digits", "¸ 5", std::nullopt},
    {"a Cyrillic word of two beside a Latin one", "åÎ report.txt", std::nullopt},
    {"two capitals", "ÄÅ", std::nullopt},
    // Code page 866 names are weighed as Russian: a Ukrainian name came through 1251 or UTF-8.
    {"Ukrainian letters of code page 866", "Ù¶†™ Ú¢£•≠ ˆ¢†£†", std::nullopt},

    // Rule 1: not valid UTF-8.
    {"a stray byte", "åÆ·\xFF", std::nullopt},
    {"an overlong form", "åÆ·\xC0\xAE", std::nullopt},
    {"an encoded surrogate", "åÆ·\xED\xA0\x80", std::nullopt},
    {"a sequence cut short", "åÆ·\xE2\x84", std::nullopt},

    // Rule 2: ASCII and Mac OS Roman only, at least one of the latter.
    {"empty", "", std::nullopt},
    {"ASCII alone", "readme.txt", std::nullopt},
    {"already Cyrillic", "Москва", std::nullopt},
    {"one character outside Mac OS Roman", "åÆ·™¢†✓", std::nullopt},
    {"a mark that composes with nothing in Mac OS Roman (a + macron)", "åÆ a\u0304", std::nullopt},
    {"U+FFFD is valid but no Mac OS Roman character", "åÆ\uFFFD", std::nullopt},

    // Rule 3: every converted character a Cyrillic letter or "№".
    {"∞ becomes box drawing", "åÆ·™¢†∞", std::nullopt},
    {"no-break space becomes box drawing", "åÆ\u00A0·™", std::nullopt},
    {"the euro sign becomes a block", "åÆ·™¢†€", std::nullopt},
    {"omega becomes box drawing", "åÆΩ", std::nullopt},
    {"° becomes ° (code page 866 0xF8, not a letter)", "¨Æ·™¢†¯", std::nullopt},

    // Rule 4: no word of both scripts.
    {"Résumé would be RОsumО", "Résumé", std::nullopt},
    {"Äpfel would be Аpfel", "Äpfel", std::nullopt},
    {"Straße would be Straпe", "Straße.txt", std::nullopt},
    {"one converted letter at the end of a Latin word", "åÆ·™¢†a", std::nullopt},

    // Rule 5: a letter needs a Cyrillic word of two letters or more beside it.
    {"one accented letter alone (\"ü\" in a dictionary or a folder of scans)", "ü", std::nullopt},
    {"one precomposed capital alone", "Ä", std::nullopt},
    {"one letter and digits", "ü 2", std::nullopt},
    {"bric-à-brac", "bric-à-brac", std::nullopt},
    {"porte-à-porte", "porte-à-porte", std::nullopt},
    {"one Cyrillic letter and an extension", "Ô.txt", std::nullopt},
    {"numero sign is no letter", "¸5.txt", std::nullopt},
    {"Spanish: año", "Año nuevo", std::nullopt},
};

TEST(FullRepair, RepairsDamagedNamesAndLeavesOthersAlone) {
  for (const Case& c : kCases) {
    EXPECT_EQ(fullRepair(c.name), c.repaired) << c.why << ": composed " << c.name;
    if (!isValidUtf8(c.name)) continue;  // there is no decomposed form
    std::string decomposed = nfd(c.name);
    EXPECT_EQ(fullRepair(decomposed), c.repaired) << c.why << ": decomposed " << decomposed;
  }
}

TEST(FullRepair, ResultIsNfc) {
  for (const Case& c : kCases) {
    if (!isValidUtf8(c.name)) continue;
    if (std::optional<std::string> repaired = fullRepair(nfd(c.name)); repaired) {
      EXPECT_TRUE(isNfc(*repaired)) << c.why;
    }
  }
}

TEST(FullRepair, ALongNameComesBackWhole) {
  // 30 words, 480 bytes decomposed, 390 bytes once repaired: longer than a name on disk may be
  // (the walk refuses it, saying so), which the repair leaves to the walk.
  std::string damaged;
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    damaged += "åÆ·™¢† ";
    expected += "Москва ";
  }
  EXPECT_EQ(fullRepair(nfd(damaged)), expected);
}

TEST(FullRepair, RepairedNameIsLeftAloneTheSecondTime) {
  for (const Case& c : kCases) {
    if (std::optional<std::string> repaired = fullRepair(c.name); repaired) {
      EXPECT_EQ(fullRepair(*repaired), std::nullopt) << c.why;
    }
  }
}

// What the decision makes stays as it is, whatever the input: on seeded names of random bytes
// (the upper half and ASCII mixed, as raw and unzipped names are), of random Cyrillic, Latin-1
// and box-drawing characters (as names read through a wrong code page are), and on the run of
// one letter that the fuzz target found ("\ћммммммммммммм" was repaired again).
TEST(FullRepair, ARepairIsRepairedNoFurther) {
  std::mt19937 random(18);
  std::uniform_int_distribution<int> length(1, 24);
  const char32_t pool[] = {U'а', U'о', U'м', U'Ж', U'я', U'ё', U'є', U'і', U'Ђ', U'ћ', U'№',
                           U'é', U'Ä', U'ü', U'ç', U'Î', U'ò', U'¸', U'¬', U'€', U'«', U'»',
                           U'─', U'╫', U'Γ', U'Φ', U' ', U'.', U'a', U'T', U'5', U'_'};
  std::vector<std::string> names = {std::string("\x5c\xd7") + std::string(13, '\xfd')};
  for (int i = 0; i < 20000; ++i) {
    std::string name;
    const int n = length(random);
    for (int k = 0; k < n; ++k) {
      if (i % 2 == 0) {
        name.push_back(
            static_cast<char>(random() % 2 ? 0x80 + random() % 0x80 : 0x20 + random() % 0x5F));
      } else {
        appendUtf8(name, pool[random() % std::size(pool)]);
      }
    }
    names.push_back(name);
  }
  std::size_t repaired = 0;
  for (const std::string& name : names) {
    const std::optional<std::string> once = fullRepair(name);
    if (!once) continue;
    ++repaired;
    EXPECT_EQ(fullRepair(*once), std::nullopt) << name << " -> " << *once;
  }
  std::cout << repaired << " of " << names.size() << " random names repaired\n";
}

TEST(FullRepair, ReservedAndUnchangedResultsAreRefused) {
  struct Rule6Case {
    std::string_view name;
    std::string_view repaired;
    bool acceptable;
  };
  const Rule6Case cases[] = {
      {"x", "", false},
      {"x", ".", false},
      {"x", "..", false},
      {"x", "processedFiles_utf8.json", false},
      {"Москва", "Москва", false},
      {"åÆ", "Мо", true},
      {"x", "processedFiles_utf8.json.bak", true},
      {"x", "...", true},
  };
  for (const Rule6Case& c : cases) {
    EXPECT_EQ(isAcceptableRepair(c.name, c.repaired), c.acceptable)
        << "[" << c.name << "] -> [" << c.repaired << "]";
  }
}

TEST(UpgradeRepair, MendsWhatCyrfixRepairedInPart) {
  struct UpgradeCase {
    const char* why;
    std::string current;
    std::string original;
    std::optional<std::string> moveTo;
  };
  const UpgradeCase cases[] = {
      // cyrfix's table turned å into М and left the rest: "МÆ·™¢†".
      {"half repaired by cyrfix", "МÆ·™¢†", nfd("åÆ·™¢†"), "Москва"},
      {"half repaired, then given a \"_\" by a clash", "_МÆ·™¢†", nfd("åÆ·™¢†"), "Москва"},
      {"already whole", "Москва", nfd("åÆ·™¢†"), std::nullopt},
      {"already whole, under the \"_\" name a clash gave it", "__Москва", nfd("åÆ·™¢†"),
       std::nullopt},
      {"a \"_\" in the middle is no clash prefix", "Моск_ва", nfd("åÆ·™¢†"), "Москва"},
      // cyrfix turned a genuine German name into "Аpfel": the full repair leaves the original
      // alone, and the upgrade does not undo cyrfix's rename.
      {"genuine original", "Аpfel", nfd("Äpfel"), std::nullopt},
      {"original not valid UTF-8", "x\xEF\xBF\xBD", "x\xFF", std::nullopt},
  };
  for (const UpgradeCase& c : cases) {
    EXPECT_EQ(upgradeRepair(c.current, c.original).name, c.moveTo) << c.why;
  }
}

TEST(UpgradeRepair, OriginalStartingWithUnderscore) {
  // The repair itself begins with "_": the entry bearing exactly it stays, one more "_" in
  // front is a clash name and stays too.
  std::string original = nfd("_åÆ·™¢†");
  EXPECT_EQ(upgradeRepair("_Москва", original).name, std::nullopt);
  EXPECT_EQ(upgradeRepair("__Москва", original).name, std::nullopt);
  EXPECT_EQ(upgradeRepair("Москва", original).name, "_Москва");
}

}  // namespace
}  // namespace cyrfix
