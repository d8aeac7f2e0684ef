#include "full_repair/folder_decision.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/garble_test_support.h"

namespace cyrfix {
namespace {

std::string nfd(const std::string& name) {
  utf8proc_uint8_t* out = utf8proc_NFD(reinterpret_cast<const utf8proc_uint8_t*>(name.c_str()));
  std::string result(reinterpret_cast<char*>(out));
  std::free(out);
  return result;
}

GarblePath pathNamed(std::string_view name) {
  std::optional<GarblePath> path = parseGarblePath(name);
  EXPECT_TRUE(path.has_value()) << name;
  return path.value_or(GarblePath::kRaw866);
}

std::string damage(const std::string& original, GarblePath path) {
  std::optional<std::string> damaged = garble_test::garble(original, path);
  EXPECT_TRUE(damaged.has_value()) << original;
  // Old Macs kept names decomposed.
  return path == GarblePath::k866MacRoman ? nfd(damaged.value_or("")) : damaged.value_or("");
}

struct Restored {
  const char* path;
  std::string original;
};

// Real names, garbled through each path, come back alone; Ukrainian ones through the paths
// whose code page holds Ukrainian letters. (unzip's table loses letters: 1251 loses most
// capitals and "т", and UTF-8 merges "а б в г д й к" and "л м п", where the model picks the
// reading that spells best, and the name changes only when each merged letter is clear; see
// AGuessAtMergedLettersStays.)
const Restored kRestored[] = {
    {"raw-866", "Отошьём.jpg"},
    {"raw-866", "Протокол №5 от 12.03.2019.doc"},
    {"raw-1251", "Отошьём.jpg"},
    {"raw-1251", "Їжак Євген, ґанок «Весна» — 2020.txt"},
    {"raw-koi8r", "Отошьём.jpg"},
    {"raw-koi8r", "ПИСЬМО ёжику 7.eml"},
    {"866>unzip", "Отошьём.jpg"},
    {"866>unzip", "Протокол №5 от 12.03.2019.doc"},
    {"1251>unzip", "ёжик и сова.txt"},
    {"1251>unzip", "ведмідь з вовком.txt"},
    {"utf8>unzip", "Отошьём.jpg"},
    {"866>437", "Отошьём.jpg"},
    {"866>437", "Протокол №5 от 12.03.2019.doc"},
    {"1251>437", "Отошьём.jpg"},
    {"1251>437", "Їжак Євген, ґанок 2020.txt"},
    {"utf8>437", "Отошьём.jpg"},
    {"utf8>437", "Привіт, Ґанок «Весна» — 2020.txt"},
    {"1251>maccyr", "Отошьём.jpg"},
    {"1251>maccyr", "Їжак Євген, ґанок «Весна» — 2020.txt"},
    {"866>mac", "Отошьём.jpg"},
    {"866>mac", "Протокол №5 от 12.03.2019.doc"},
    {"866>850", "Отошьём.jpg"},
    {"866>850", "Протокол №5 от 12.03.2019.doc"},
    {"1251>1252", "Отошьём.jpg"},
    {"1251>1252", "Їжак Євген, ґанок «Весна» — 2020.txt"},
    {"1251>1252", "ЭТАЖ Шумы.mp3"},
    {"koi8r>1252", "Отошьём.jpg"},
    {"koi8r>1252", "ПИСЬМО ёжику 7.eml"},
    {"utf8>1252", "Отошьём.jpg"},
    {"utf8>1252", "Привіт, Ґанок «Весна» — 2020.txt"},
    {"utf8>1252", "Щука и РЯД.doc"},
    {"utf8>mac", "Отошьём.jpg"},
    {"utf8>mac", "Привіт, Ґанок «Весна» — 2020.txt"},
};

TEST(FolderDecision, EveryPathBringsARealNameBackAlone) {
  for (const Restored& r : kRestored) {
    const GarblePath path = pathNamed(r.path);
    const std::string damaged = damage(r.original, path);
    Outcome o = decideAlone(damaged);
    EXPECT_EQ(o.name, r.original) << r.path << ": " << damaged << " (" << o.why << ")";
    EXPECT_EQ(o.why, kWhyClear) << r.path << ": " << r.original;
    // The path it names explains the damage too (paths that agree share a candidate).
    ASSERT_TRUE(o.path.has_value()) << r.path << ": " << r.original;
    EXPECT_EQ(garble_test::garble(r.original, *o.path), garble_test::garble(r.original, path))
        << r.path << " named " << garblePathName(*o.path) << ": " << r.original;
  }
}

// A name whose letters unzip's table merged, where some merged letter has another reading
// that spells nearly as well, stays unsure: such a guess was wrong three times in four
// (utf8>unzip merges "а б в г д й к"), and a wrong letter in a plausible name hides the damage.
// This name came back alone before that rule; it now stays, and never as a wrong name.
TEST(FolderDecision, AGuessAtMergedLettersStays) {
  const std::string original = "Привіт, Ґанок «Весна» — 2020.txt";
  const std::string damaged = damage(original, pathNamed("utf8>unzip"));
  Outcome o = decideAlone(damaged);
  EXPECT_EQ(o.name, std::nullopt) << o.name.value_or("");
  EXPECT_EQ(o.why, kWhyUnsure);
  FolderDecision folder;
  const std::string others[] = {damage("Отошьём.jpg", pathNamed("utf8>unzip")), damaged};
  const std::string_view names[] = {others[0], others[1]};
  folder.begin(names);
  EXPECT_EQ(folder.decide(damaged).name, std::nullopt);
}

// A short name that two paths read as two words stays unsure alone, not wrong: "РФ" through
// 866>mac is also "ко" through 1251>1252. Its folder settles it.
TEST(FolderDecision, AShortNameThatAnotherPathReadsTooStaysUnsure) {
  const std::string originals[] = {"РФ.xlsx", "РИУ.tar.gz", "Тгц.png"};
  for (const std::string& original : originals) {
    const std::string damaged = damage(original, pathNamed("866>mac"));
    Outcome o = decideAlone(damaged);
    EXPECT_TRUE(!o.name || *o.name == original) << original << " -> " << *o.name;
    if (!o.name) {
      EXPECT_EQ(o.why, kWhyUnsure) << original;
    }
  }
  // In a folder of names that came the same way, the folder's path settles them.
  std::vector<std::string> damaged;
  for (const std::string& original : originals) {
    damaged.push_back(damage(original, pathNamed("866>mac")));
  }
  damaged.push_back(damage("Протокол заседания совета.doc", pathNamed("866>mac")));
  damaged.push_back(damage("Отчёт за март.xlsx", pathNamed("866>mac")));
  const std::vector<std::string_view> names(damaged.begin(), damaged.end());
  FolderDecision folder;
  folder.begin(names);
  for (std::size_t i = 0; i < std::size(originals); ++i) {
    EXPECT_EQ(folder.decide(damaged[i]).name, originals[i]);
  }
}

// 1251>maccyr leaves small letters as they were, so what tells its damage is what it makes of
// the rest: "№" becomes "є", "я" becomes "€", "З" becomes "«" with nothing to close it.
TEST(FolderDecision, MacCyrillicDamageOfNumeroAndYaComesBackAlone) {
  const std::string originals[] = {"№6 файлах.mp3", "20 указатель на имя.txt", "Значок.docx",
                                   "неизвестный параметр № 659"};
  for (const std::string& original : originals) {
    const std::string damaged = damage(original, pathNamed("1251>maccyr"));
    EXPECT_EQ(decideAlone(damaged).name, original) << damaged;
  }
}

// unzip writes the capitals of 1251 and "т" as ASCII signs ("+", "=", "-"): a name that lost
// a letter so stays, unsure, rather than come back as "час=ь" or "+лобальные"; the same name
// with every letter kept comes back.
TEST(FolderDecision, ANameThatLostALetterToUnzipStays) {
  for (const std::string original : {"часть.txt", "Глобальные.txt", "Вибір-Виведених.doc"}) {
    const std::string damaged = damage(original, pathNamed("1251>unzip"));
    const Outcome o = decideAlone(damaged);
    EXPECT_EQ(o.name, std::nullopt) << original << " -> " << o.name.value_or("");
    EXPECT_EQ(o.why, kWhyUnsure) << original;
  }
  EXPECT_EQ(decideAlone(damage("ёжик и сова.txt", pathNamed("1251>unzip"))).name,
            "ёжик и сова.txt");
}

TEST(FolderDecision, GenuineNamesStay) {
  struct Genuine {
    std::string name;
    std::string_view why;
  };
  const Genuine genuine[] = {
      {"§§ 823 BGB.pdf", kWhyNotDamaged},  // "дд 823" through 866>mac, "її 823" through 866>850
      {"ÅÄÖ", kWhyUnsure},                 // "ПОЩ" through 866>437 spells like a short word
      {"Müller Straße 5.pdf", kWhyNotDamaged},
      {"Été à Paris.jpg", kWhyNotDamaged},
      {"Čeština řeč.txt", kWhyNotDamaged},
      {"Zażółć gęślą jaźń.doc", kWhyNotDamaged},
      {"çà", kWhyUnsure},  // French, and "за" through 1251>1252
      {"üç", kWhyUnsure},  // Turkish, and "ЯН" through 866>mac
      {"Αθήνα 2004.jpg", kWhyNotDamaged},
      {"東京タワー.png", kWhyNotDamaged},
      {"Отошьём.jpg", kWhyNotDamaged},
      {"Привязки клавиш.txt", kWhyNotDamaged},  // not "ПривЯзки" (1251>maccyr)
      {"Їжак Євген.txt", kWhyNotDamaged},
      {"report.pdf", kWhyNotDamaged},
      {"№ 5", kWhyNotDamaged},
      // Other Cyrillic languages: 1251>maccyr reads their letters as damaged capitals.
      {"пријава", kWhyNotDamaged},                  // Serbian, not "приАава"
      {"Могућности прочишћавања", kWhyNotDamaged},  // Serbian, not "ЊогуМности ..."
      {"установяване", kWhyNotDamaged},             // Bulgarian, not "установЯване"
      {"комаягуа.pdf", kWhyNotDamaged},             // Russian, not "комаЯгуа"
  };
  for (const Genuine& g : genuine) {
    for (const std::string& name : {g.name, nfd(g.name)}) {
      Outcome o = decideAlone(name);
      EXPECT_EQ(o.name, std::nullopt) << name << " -> " << o.name.value_or("");
      EXPECT_EQ(o.why, g.why) << name;
    }
  }
}

TEST(FolderDecision, TheFolderSettlesShortCapitals) {
  // "ÒÁ" is "ТБ" written in 1251 and read as 1252, or "ра" written in KOI8-R: alone it stays
  // unsure; the folder's other names say which.
  EXPECT_EQ(decideAlone("ÒÁ").why, kWhyUnsure);
  const std::vector<std::string> short1251 = {"ТБ", "ОК", "ИП", "РФ", "МВД", "ФСБ"};
  const std::vector<std::string> long1251 = {"Отчёт за март.docx", "Фотографии 2019",
                                             "Договор аренды.pdf"};
  for (GarblePath path : {GarblePath::k1251Cp1252, GarblePath::kKoi8rCp1252}) {
    std::vector<std::string> damaged;
    for (const auto& list : {short1251, long1251}) {
      for (const std::string& original : list) damaged.push_back(damage(original, path));
    }
    std::vector<std::string_view> names(damaged.begin(), damaged.end());
    FolderDecision folder;
    folder.begin(names);
    EXPECT_EQ(folder.folderPath(), path);
    std::size_t i = 0;
    for (const auto& list : {short1251, long1251}) {
      for (const std::string& original : list) {
        Outcome o = folder.decide(damaged[i++]);
        EXPECT_EQ(o.name, original) << garblePathName(path) << ": " << damaged[i - 1];
        EXPECT_EQ(o.path, path) << original;
      }
    }
    // Three capitals or more of one language's alphabet stay, Swedish and French alike:
    // "ÅÄÖ" would be "ЕДЦ" or "едж", and "ÇÀÎ" (the cost) "ЗАО" or "зао".
    for (const char* genuine : {"ÅÄÖ", "ÇÀÎ"}) {
      EXPECT_EQ(folder.decide(genuine).name, std::nullopt) << garblePathName(path) << ": " << genuine;
      EXPECT_EQ(folder.decide(nfd(genuine)).name, std::nullopt) << garblePathName(path);
    }
  }
}

TEST(FolderDecision, ANameThatClearlyCameAnotherWayKeepsItsPath) {
  std::vector<std::string> damaged = {
      damage("Отчёт за март.docx", GarblePath::k1251Cp1252),
      damage("Фотографии с моря", GarblePath::k1251Cp1252),
      damage("Договор аренды.pdf", GarblePath::k1251Cp1252),
      damage("Протокол собрания.doc", GarblePath::k866Cp437),
  };
  std::vector<std::string_view> names(damaged.begin(), damaged.end());
  FolderDecision folder;
  folder.begin(names);
  EXPECT_EQ(folder.folderPath(), GarblePath::k1251Cp1252);
  Outcome o = folder.decide(damaged.back());
  EXPECT_EQ(o.name, "Протокол собрания.doc");
  EXPECT_EQ(o.path, GarblePath::k866Cp437);
}

TEST(FolderDecision, GenuineNamesBesideGenuineNamesStay) {
  const std::vector<std::string> swedish = {"ÅÄÖ", "Åsa och Östen.jpg", "Smörgåsbord.txt",
                                            "Räkmacka.png", "§§ 823 BGB.pdf"};
  std::vector<std::string_view> names(swedish.begin(), swedish.end());
  FolderDecision folder;
  folder.begin(names);
  EXPECT_EQ(folder.folderPath(), std::nullopt);
  for (const std::string& name : swedish) EXPECT_EQ(folder.decide(name).name, std::nullopt) << name;
}

TEST(FolderDecision, LatinCapitalsStayWhereTheFolderPathRarelyWritesThem) {
  // "ÅÄÖ" is "БАЕ" through 866>mac, and that path writes only "А" to "Ж" of the Russian
  // capitals as Latin capitals: among damaged 866>mac names it is still a Swedish name. Where
  // the path writes Russian capitals so (1251>1252), the folder settles the same shape.
  const std::vector<std::string> russian = {"Отчёт за март.docx", "Фотографии с моря",
                                            "Договор аренды.pdf", "Протокол собрания.doc"};
  for (const std::string& genuine : {std::string("ÅÄÖ"), nfd("ÅÄÖ"), std::string("ÅÄÖ.txt"),
                                     nfd("ÉÇÜ 2019")}) {
    std::vector<std::string> damaged;
    for (const std::string& original : russian) damaged.push_back(damage(original, GarblePath::k866MacRoman));
    damaged.push_back(genuine);
    std::vector<std::string_view> names(damaged.begin(), damaged.end());
    FolderDecision folder;
    folder.begin(names);
    EXPECT_EQ(folder.folderPath(), GarblePath::k866MacRoman);
    EXPECT_EQ(folder.decide(genuine).name, std::nullopt) << genuine;
    EXPECT_EQ(folder.decide(damaged.front()).name, russian.front());
  }
  // Damage that leaves a symbol beside the capitals is still damage: "не" through 866>437.
  std::vector<std::string> damaged;
  for (const std::string& original : russian) damaged.push_back(damage(original, GarblePath::k866Cp437));
  damaged.push_back(damage("не", GarblePath::k866Cp437));
  std::vector<std::string_view> names(damaged.begin(), damaged.end());
  FolderDecision folder;
  folder.begin(names);
  EXPECT_EQ(folder.decide(damaged.back()).name, "не");
}

TEST(FolderDecision, UnzipsImageOfUtf8IsNotReadByteByByte) {
  // "ТБ" in UTF-8 through unzip's table: read as raw 1251 its four bytes are "рурж", a longer
  // text that outscores the two letters. The pairs of lead and trail bytes settle it.
  const std::string tb = damage("ТБ.doc", GarblePath::kUtf8Unzip);
  ASSERT_EQ(tb, "\xf0\xf3\xf0\xe6.doc");
  EXPECT_EQ(decideAlone(tb).name, std::nullopt);
  std::vector<std::string> damaged = {tb};
  for (const char* original : {"Отчёт за 2019 год.docx", "Список учеников.xls",
                               "Расписание уроков.pdf"}) {
    damaged.push_back(damage(original, GarblePath::kUtf8Unzip));
  }
  std::vector<std::string_view> names(damaged.begin(), damaged.end());
  FolderDecision folder;
  folder.begin(names);
  EXPECT_EQ(folder.folderPath(), GarblePath::kUtf8Unzip);
  const Outcome o = folder.decide(tb);
  EXPECT_EQ(o.name, "ТБ.doc");
  EXPECT_EQ(o.path, GarblePath::kUtf8Unzip);
  // A KOI8-R name that does not pair up so is read as ever.
  EXPECT_EQ(decideAlone(damage("Отчёт за 2019 год.docx", GarblePath::kRawKoi8r)).name,
            "Отчёт за 2019 год.docx");
}

TEST(FolderDecision, FromLimitsThePaths) {
  const std::string damaged = damage("Отошьём.jpg", GarblePath::k1251Cp1252);
  EXPECT_EQ(decideAlone(damaged, PathSet(GarblePath::k1251Cp1252)).name, "Отошьём.jpg");
  EXPECT_EQ(decideAlone(damaged, PathSet(GarblePath::kKoi8rCp1252)).name, std::nullopt);
  EXPECT_EQ(decideAlone(damaged, PathSet()).name, std::nullopt);
}

TEST(FolderDecision, BeginForgetsThePreviousFolder) {
  std::vector<std::string> first = {damage("Отчёт за март.docx", GarblePath::kKoi8rCp1252),
                                    damage("Фотографии с моря", GarblePath::kKoi8rCp1252)};
  std::vector<std::string_view> names(first.begin(), first.end());
  FolderDecision folder;
  folder.begin(names);
  EXPECT_EQ(folder.folderPath(), GarblePath::kKoi8rCp1252);
  folder.begin({});
  EXPECT_EQ(folder.folderPath(), std::nullopt);
  EXPECT_EQ(folder.decide("ÒÁ").name, std::nullopt);
}

}  // namespace
}  // namespace cyrfix
