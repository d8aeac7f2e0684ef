#include "full_repair/candidates.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "full_repair/garble_test_support.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

std::string nfd(const std::string& name) {
  utf8proc_uint8_t* out = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

bool isNfc(const std::string& name) {
  utf8proc_uint8_t* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  bool same = out != nullptr && name == reinterpret_cast<char*>(out);
  std::free(out);
  return same;
}

GarblePath pathNamed(std::string_view name) {
  std::optional<GarblePath> path = parseGarblePath(name);
  EXPECT_TRUE(path.has_value()) << name;
  return path.value_or(GarblePath::kRaw866);
}

std::vector<Candidate> candidatesOf(std::string_view name, PathSet allowed = PathSet::all()) {
  std::vector<Candidate> out;
  candidates(name, allowed, out);
  return out;
}

/// The candidate that reads as `original` and lists `path`, or nothing.
const Candidate* findReading(const std::vector<Candidate>& found, std::string_view original,
                             GarblePath path) {
  for (const Candidate& c : found) {
    if (c.paths.contains(path) && hasReading(c, original)) return &c;
  }
  return nullptr;
}

std::string describe(const std::vector<Candidate>& found) {
  std::string text;
  for (const Candidate& c : found) {
    text += " [";
    text += garblePathName(c.path);
    text += ": ";
    text += c.name;
    text += "]";
  }
  return text.empty() ? " none" : text;
}

struct Example {
  const char* path;
  std::string original;
  std::string damaged;  // made by Python's codecs (and unzip's measured table)
};

// Damaged names of every path, made from real Russian and Ukrainian names with Python:
// original.encode(X).decode(Y), or the bytes themselves for the raw paths, or unzip's table
// over the bytes (tools/gen_unzip_table.py).
const Example kExamples[] = {
    {"raw-866", "Отошьём.jpg", "\x8e\xe2\xae\xe8\xec\xf1\xac.jpg"},
    {"raw-866", "Протокол №5 от 12.03.2019.doc",
     "\x8f\xe0\xae\xe2\xae\xaa\xae\xab \xfc"
     "5 \xae\xe2 12.03.2019.doc"},
    {"raw-1251", "Отошьём.jpg", "\xce\xf2\xee\xf8\xfc\xb8\xec.jpg"},
    {"raw-1251", "Їжак Євген, ґанок «Весна» — 2020.txt",
     "\xaf\xe6\xe0\xea \xaa\xe2\xe3\xe5\xed, \xb4\xe0\xed\xee\xea \xab\xc2\xe5\xf1\xed\xe0\xbb "
     "\x97 2020.txt"},
    {"raw-koi8r", "Отошьём.jpg", "\xef\xd4\xcf\xdb\xd8\xa3\xcd.jpg"},
    {"raw-koi8r", "ПИСЬМО ёжику 7.eml", "\xf0\xe9\xf3\xf8\xed\xef \xa3\xd6\xc9\xcb\xd5 7.eml"},
    {"866>unzip", "Отошьём.jpg", "\xc4\xd4\xab\xde\xfd\xb1\xbc.jpg"},
    {"866>unzip", "Протокол №5 от 12.03.2019.doc",
     "\xc5\xd3\xab\xd4\xab\xac\xab\xbd \xb3"
     "5 \xab\xd4 12.03.2019.doc"},
    {"1251>unzip", "Їжак Євген.txt", "\xbb\xb5\xd3\xdb \xac\xd4\xd2\xd5\xdd.txt"},
    {"utf8>unzip", "Отошьём.jpg", "\xf0\xd7\xd0\xe9\xf0\xa5\xd0\xea\xd0\xee\xd0\xe6\xf0+.jpg"},
    {"utf8>unzip", "Привіт, Ґанок «Весна» — 2020.txt",
     "\xf0\x83\xd0\xc7\xf0\xa9\xf0\xa6\xd0\xfb\xd0\xe9, \xca\xc9\xf0\xa6\xf0\xa2\xf0\xa5\xf0\xa6 "
     "-\xbd\xf0\xc6\xf0\xc1\xd0\xfc\xf0\xa2\xf0\xa6-+ \xd4\xc7\xf6 2020.txt"},
    {"utf8>unzip", "ИГРА и Йод.doc",
     "\xf0\xf0\xf4\xf0\xe1\xf0\xc9 \xf0\xa9 \xf0\xd6\xf0\xa5\xf0\xa6.doc"},
    {"866>437", "Отошьём.jpg", "ÄΓ«Φ∞±¼.jpg"},
    {"866>437", "Протокол №5 от 12.03.2019.doc", "Åα«Γ«¬«½ ⁿ5 «Γ 12.03.2019.doc"},
    {"1251>437", "Отошьём.jpg", "╬≥ε°ⁿ╕∞.jpg"},
    {"1251>437", "Їжак Євген, ґанок 2020.txt", "»µαΩ ¬Γπσφ, ┤αφεΩ 2020.txt"},
    {"utf8>437", "Отошьём.jpg", "╨₧╤é╨╛╤ê╤î╤æ╨╝.jpg"},
    {"utf8>437", "Привіт, Ґанок «Весна» — 2020.txt",
     "╨ƒ╤Ç╨╕╨▓╤û╤é, ╥É╨░╨╜╨╛╨║ ┬½╨Æ╨╡╤ü╨╜╨░┬╗ ΓÇö 2020.txt"},
    {"1251>maccyr", "Отошьём.jpg", "ќтошьЄм.jpg"},
    {"1251>maccyr", "Їжак Євген, ґанок «Весна» — 2020.txt", "ѓжак ™вген, іанок Ђ¬еснаї Ч 2020.txt"},
    {"866>mac", "Отошьём.jpg", "é‚ÆËÏÒ¨.jpg"},
    {"866>mac", "Протокол №5 от 12.03.2019.doc", "è‡Æ‚Æ™Æ´ ¸5 Æ‚ 12.03.2019.doc"},
    {"866>850", "Отошьём.jpg", "ÄÔ«Þý±¼.jpg"},
    {"866>850", "Протокол №5 от 12.03.2019.doc", "ÅÓ«Ô«¬«½ ³5 «Ô 12.03.2019.doc"},
    {"1251>1252", "Отошьём.jpg", "Îòîøü¸ì.jpg"},
    {"1251>1252", "Їжак Євген, ґанок «Весна» — 2020.txt", "¯æàê ªâãåí, ´àíîê «Âåñíà» — 2020.txt"},
    {"1251>1252", "ЭТАЖ Шумы.mp3", "ÝÒÀÆ Øóìû.mp3"},
    {"koi8r>1252", "Отошьём.jpg", "ïÔÏÛØ£Í.jpg"},
    {"koi8r>1252", "ПИСЬМО ёжику 7.eml", "ðéóøíï £ÖÉËÕ 7.eml"},
    {"utf8>1252", "Отошьём.jpg", "ÐžÑ‚Ð¾ÑˆÑŒÑ‘Ð¼.jpg"},
    {"utf8>1252", "Привіт, Ґанок «Весна» — 2020.txt",
     "ÐŸÑ€Ð¸Ð²Ñ–Ñ‚, Ò\u0090Ð°Ð½Ð¾Ðº Â«Ð’ÐµÑ\u0081Ð½Ð°Â» â€” 2020.txt"},
    {"utf8>1252", "Щука и РЯД.doc", "Ð©ÑƒÐºÐ° Ð¸ Ð\u00A0Ð¯Ð”.doc"},
    {"utf8>mac", "Отошьём.jpg", "–û—Ç–æ—à—å—ë–º.jpg"},
    {"utf8>mac", "Привіт, Ґанок «Весна» — 2020.txt",
     "–ü—Ä–∏–≤—ñ—Ç, “ê–∞–Ω–æ–∫ ¬´–í–µ—Å–Ω–∞¬ª ‚Äî 2020.txt"},
};

TEST(Candidates, TheGarblerMakesWhatPythonMakes) {
  for (const Example& e : kExamples) {
    EXPECT_EQ(garble_test::garble(e.original, pathNamed(e.path)), e.damaged)
        << e.path << " " << e.original;
  }
}

TEST(Candidates, EveryPathBringsItsDamagedNamesBack) {
  for (const Example& e : kExamples) {
    const GarblePath path = pathNamed(e.path);
    std::vector<std::string> forms = {e.damaged};
    // A Mac stores the name decomposed; the repair composes it first.
    if (isValidUtf8(e.damaged) && nfd(e.damaged) != e.damaged) forms.push_back(nfd(e.damaged));
    for (const std::string& damaged : forms) {
      std::vector<Candidate> found = candidatesOf(damaged);
      EXPECT_NE(findReading(found, e.original, path), nullptr)
          << e.path << " " << e.original << " from " << damaged << ":" << describe(found);
      // The path alone, as --from asks for it, finds it too.
      EXPECT_NE(findReading(candidatesOf(damaged, PathSet(path)), e.original, path), nullptr)
          << e.path << " alone: " << e.original;
    }
  }
}

/// A random name: bytes of every kind (ASCII, upper bytes, pieces of UTF-8) or characters of
/// the code pages that the paths read names as, so that many of them read as some damage.
std::string randomName(std::mt19937& random) {
  std::uniform_int_distribution<int> length(1, 24);
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> upper(0, 127);
  std::uniform_int_distribution<int> page(0, 4);
  const std::array<char32_t, 128>* pages[] = {&kMacRomanUpperHalf, &kCp437UpperHalf,
                                              &kCp850UpperHalf, &kMacCyrillicUpperHalf,
                                              &kCp1252UpperHalf};
  std::string name;
  const int n = length(random);
  for (int i = 0; i < n; ++i) {
    switch (kind(random)) {
      case 0:
        name.push_back(static_cast<char>(byte(random)));
        break;
      case 1:
        name.push_back("ab .-+_=iXZ09"[upper(random) % 13]);
        break;
      case 2:
        name.push_back(static_cast<char>(0x80 + upper(random)));
        break;
      default:
        appendUtf8(name, (*pages[page(random)])[static_cast<std::size_t>(upper(random))]);
        break;
    }
  }
  return name;
}

TEST(Candidates, EveryCandidateIsAValidNameDifferentFromTheGivenOne) {
  std::mt19937 random(18);
  std::vector<Candidate> reused;
  std::size_t names = 0;
  std::size_t withCandidates = 0;
  for (int i = 0; i < 200'000; ++i) {
    const std::string name = randomName(random);
    candidates(name, PathSet::all(), reused);
    ++names;
    if (!reused.empty()) ++withCandidates;
    // A fresh vector gives the same: nothing leaks from one call into the next.
    std::vector<Candidate> fresh = candidatesOf(name);
    ASSERT_EQ(fresh.size(), reused.size()) << name;
    for (std::size_t k = 0; k < fresh.size(); ++k) {
      const Candidate& c = reused[k];
      ASSERT_EQ(c.name, fresh[k].name);
      ASSERT_EQ(c.paths, fresh[k].paths);
      ASSERT_EQ(c.ambiguities, fresh[k].ambiguities);
      EXPECT_TRUE(c.paths.contains(c.path)) << name;
      EXPECT_NE(c.name, name);
      EXPECT_TRUE(isCandidateName(c.name)) << c.name;
      // Every reading, not only the first, is valid UTF-8 in NFC.
      std::string reading = c.name;
      for (const Ambiguity& a : c.ambiguities) {
        ASSERT_GE(a.count, 2);
        chooseReading(reading, a, a.count - 1u);
      }
      for (const std::string& r : {c.name, reading}) {
        EXPECT_TRUE(isValidUtf8(r)) << r;
        EXPECT_TRUE(isNfc(r)) << r;
      }
      EXPECT_TRUE(hasReading(c, reading));
      // Two candidates never share their readings' first form.
      for (std::size_t j = 0; j < k; ++j) {
        EXPECT_FALSE(reused[j].name == c.name && reused[j].ambiguities == c.ambiguities);
      }
    }
  }
  std::cout << withCandidates << " of " << names << " random names have candidates\n";
  EXPECT_GT(withCandidates, 0u);
}

/// Every candidate as "path,path: name", for a table of what a name gives.
std::vector<std::string> listed(const std::vector<Candidate>& found) {
  std::vector<std::string> lines;
  for (const Candidate& c : found) {
    std::string line;
    for (const GarblePathInfo& info : garblePaths()) {
      if (!c.paths.contains(info.path)) continue;
      if (!line.empty()) line += ",";
      line += info.name;
    }
    lines.push_back(line + ": " + c.name);
  }
  return lines;
}

struct GenuineCase {
  std::string name;
  std::vector<std::string> candidates;  // as listed() writes them; empty for most
};

// Genuine names, composed and decomposed: most give nothing at all, because some character is
// in none of the code pages read as, or the reading fails the guard (a word of two scripts, a
// converted character that is no Cyrillic letter). A few read as Cyrillic letters through some
// path: they are listed as they are, for the decision by the letters of the language to
// refuse; a change of this list is a change of what that decision sees.
const GenuineCase kGenuine[] = {
    {"Straße.txt", {}},
    {"Äpfel und Birnen.pdf", {}},
    {"Grüße aus München.jpg", {}},
    {"Café crème.doc", {}},
    {"Noël à Paris.jpg", {}},
    {"déjà vu.txt", {}},
    {"Año nuevo.jpg", {}},
    {"niño pequeño.doc", {}},
    {"São Paulo ação.pdf", {}},
    {"perché così.txt", {}},
    {"Příliš žluťoučký kůň.txt", {}},
    {"Zażółć gęślą jaźń.txt", {}},
    {"Ľúbostný list.doc", {}},
    {"Árvíztűrő tükörfúrógép.txt", {}},
    {"Școală română.pdf", {}},
    {"Işık çiçek.jpg", {}},
    {"Smörgåsbord.txt", {}},
    {"café één.txt", {}},
    {"résumé.pdf", {}},
    {"Ñandú.jpg", {}},
    {"ÉTÉ", {}},
    {"Ça", {}},
    {"où", {}},
    {"Ó", {}},
    {"Ελληνικά αρχεία.txt", {}},
    {"日本語のファイル.txt", {}},
    {"中文文件.doc", {}},
    {"½ price.txt", {}},
    {"© 2019 Ω.txt", {}},
    {"µTorrent.exe", {}},
    {"€100.txt", {}},
    // Names of Latin-1 bytes, from an old system: not UTF-8, so the raw and unzip paths.
    {"caf\xe9.txt", {}},
    {"M\xfcnchen.jpg", {}},
    // Those that read as Cyrillic letters.
    {"§§ 823 BGB.pdf", {"866>mac: дд 823 BGB.pdf", "866>850: її 823 BGB.pdf"}},
    {"ÅÄÖ", {"866>437,866>850: ПОЩ", "866>mac: БАЕ", "1251>1252: ЕДЦ", "koi8r>1252: едж"}},
    {"ÖÄ", {"866>437,866>850: ЩО", "866>mac: ЕА", "1251>1252: ЦД", "koi8r>1252: жд"}},
    {"ÑÓ", {"866>mac: Дю", "866>850: ер", "1251>1252: СУ", "koi8r>1252: яс"}},
    {"\xc5\xc4\xd6", {"raw-1251: ЕДЦ", "raw-koi8r: едж", "866>unzip: ПОЩ"}},
    // Correct Cyrillic names read as 1251 taken for Mac Cyrillic: lower-case letters are the
    // same in both, capitals and "ё" are not.
    {"Отчёт за 2019 год.docx", {"1251>maccyr: ЋтчЮт за 2019 год.docx"}},
    {"Привіт світ.txt", {"1251>maccyr: Џривґт свґт.txt"}},
    {"ёлка", {"1251>maccyr: Юлка"}},
    {"москва", {}},
};

TEST(Candidates, GenuineNamesGiveWhatTheTableLists) {
  for (const GenuineCase& g : kGenuine) {
    std::vector<std::string> forms = {g.name};
    if (isValidUtf8(g.name) && nfd(g.name) != g.name) forms.push_back(nfd(g.name));
    for (const std::string& form : forms) {
      EXPECT_EQ(listed(candidatesOf(form)), g.candidates) << g.name;
    }
  }
}

TEST(Candidates, PathsThatGiveTheSameNameShareOneCandidate) {
  // Code pages 437 and 850 agree on the bytes of "П", "О" and "Щ" in code page 866.
  std::vector<Candidate> found = candidatesOf("ÅÄÖ");
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].name, "ПОЩ");
  EXPECT_EQ(found[0].path, GarblePath::k866Cp437);
  EXPECT_EQ(found[0].paths, PathSet(GarblePath::k866Cp437) | PathSet(GarblePath::k866Cp850));
  // Allowed alone, 850 gives it under its own name.
  found = candidatesOf("ÅÄÖ", PathSet(GarblePath::k866Cp850));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, GarblePath::k866Cp850);
}

TEST(Candidates, UnzipMergedLettersComeBackAsChoices) {
  // "Отошьём" in UTF-8 through unzip: the second byte of "м" (0xBC) became "+", as did those
  // of "л" and "п".
  std::vector<Candidate> found = candidatesOf(
      "\xf0\xd7\xd0\xe9\xf0\xa5\xd0\xea\xd0\xee\xd0\xe6\xf0+.jpg", PathSet(GarblePath::kUtf8Unzip));
  ASSERT_EQ(found.size(), 1u);
  const Candidate& c = found[0];
  ASSERT_EQ(c.ambiguities.size(), 1u);
  const Ambiguity& a = c.ambiguities[0];
  EXPECT_EQ(a.offset, std::string("Отошьё").size());
  ASSERT_EQ(a.count, 3);
  // The commonest letter first: л, м, п.
  EXPECT_EQ(c.name, "Отошьёл.jpg");
  EXPECT_EQ(std::u32string(a.choices.begin(), a.choices.begin() + a.count), U"лмп");
  EXPECT_TRUE(hasReading(c, "Отошьём.jpg"));
  EXPECT_TRUE(hasReading(c, "Отошьёп.jpg"));
  EXPECT_FALSE(hasReading(c, "Отошьёк.jpg"));
  EXPECT_FALSE(hasReading(c, "Отошьём.jpeg"));
  std::string reading = c.name;
  chooseReading(reading, a, 1);
  EXPECT_EQ(reading, "Отошьём.jpg");
}

TEST(Candidates, UnzipDroppedByteOfAnIComesBack) {
  // "И" is 0xD0 0x98 in UTF-8 and unzip drops 0x98: the lead byte's image stands alone.
  std::optional<std::string> damaged =
      garble_test::garble("ИГРА и Йод.doc", GarblePath::kUtf8Unzip);
  ASSERT_TRUE(damaged);
  std::vector<Candidate> found = candidatesOf(*damaged, PathSet(GarblePath::kUtf8Unzip));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(hasReading(found[0], "ИГРА и Йод.doc")) << found[0].name;
  // And at the very end of a name.
  damaged = garble_test::garble("ЛИ", GarblePath::kUtf8Unzip);
  found = candidatesOf(*damaged, PathSet(GarblePath::kUtf8Unzip));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(hasReading(found[0], "ЛИ")) << found[0].name;
}

TEST(Candidates, DecomposedLettersOfAUtf8NameAreComposedAgain) {
  // A name written on a Mac holds "й" and "ё" decomposed before the damage.
  for (GarblePath path : {GarblePath::kUtf8Cp1252, GarblePath::kUtf8Cp437,
                          GarblePath::kUtf8MacRoman, GarblePath::kUtf8Unzip}) {
    const std::string original = "Новый ёжик Їжак.txt";
    std::optional<std::string> damaged = garble_test::garble(nfd(original), path);
    ASSERT_TRUE(damaged);
    std::vector<Candidate> found = candidatesOf(*damaged, PathSet(path));
    ASSERT_EQ(found.size(), 1u) << garblePathName(path);
    EXPECT_TRUE(hasReading(found[0], original)) << garblePathName(path) << ": " << found[0].name;
  }
}

TEST(Candidates, GateOfAName) {
  struct GateCase {
    std::string name;
    bool allowed;
  };
  const GateCase cases[] = {
      {"Москва", true},
      {"", false},
      {".", false},
      {"..", false},
      {".Москва", false},
      {"main", false},
      {"processedFiles_utf8.json", false},
      {"main.txt", true},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {std::string(255, 'x'), true},
      {std::string(256, 'x'), true},  // too long for a name: the walk says so
  };
  for (const GateCase& c : cases) EXPECT_EQ(isCandidateName(c.name), c.allowed) << c.name;
}

TEST(Candidates, NoCandidateBreaksTheGate) {
  // A hidden damaged name gives no candidate. One that is too long for a name is given (128
  // letters of code page 866 read as 437 take 256 bytes as Cyrillic letters): the walk keeps
  // the entry and says why.
  EXPECT_TRUE(candidatesOf(".ÄΓ«Φ∞±¼.jpg").empty());
  std::string damaged;
  for (int i = 0; i < 128; ++i) damaged += "Ä";
  EXPECT_EQ(candidatesOf(damaged, PathSet(GarblePath::k866Cp437)).size(), 1u);
}

TEST(Candidates, NameOfAsciiAloneHasNone) {
  std::vector<Candidate> out = candidatesOf("\xc4\xd4\xab.jpg");
  ASSERT_FALSE(out.empty());
  // The vector is replaced, not appended to.
  candidates("Quarterly report 2019, final.doc", PathSet::all(), out);
  EXPECT_TRUE(out.empty());
  candidates("", PathSet::all(), out);
  EXPECT_TRUE(out.empty());
}

TEST(Candidates, NoPathAllowedGivesNone) {
  EXPECT_TRUE(candidatesOf("ÄΓ«Φ∞±¼.jpg", PathSet()).empty());
  EXPECT_TRUE(candidatesOf("\x8e\xe2\xae\xe8\xec\xf1\xac.jpg", PathSet()).empty());
}

}  // namespace
}  // namespace cyrfix
