// The choice by the letters of the language, measured on text that the spelling model was not
// built from (it was built from the hunspell-ru and hunspell-uk word lists):
//  - Russian and Ukrainian file names made from the translations that Debian packages install
//    (/usr/share/locale/{ru,uk}/LC_MESSAGES/*.mo: iso-codes, coreutils, libc, dpkg, apt, ...),
//    phrases of one to six words, typed as they are, in Title Case or in capitals, with digits,
//    "№", blanks and extensions; garbled through every path that can carry them, alone and in
//    folders of eight;
//  - genuine names that must stay: accented words of fifteen hunspell dictionaries (composed
//    and decomposed, as they are and in capitals with an extension), Greek and CJK phrases of
//    the translations, Russian and Ukrainian names as they are, the names of the files that
//    installed packages list, and "§§ 823 BGB.pdf" and "ÅÄÖ".
// The thresholds were tuned on the messages whose FNV-1a hash is 0 modulo 4 (and the words of
// the same side); this test reads only the others. CYRFIX_CORPUS_SIDE=tuning reads the tuning
// side instead and prints the same figures without asserting them: the way to tune. The sample
// is seeded: CYRFIX_CORPUS_SEED replays another, CYRFIX_CORPUS_NAMES sets the names per path
// (default 1000), CYRFIX_CORPUS_WORDS the words per dictionary (default 10000) for a bigger run
// by hand, and CYRFIX_CORPUS_MISSES how many misses of each kind are shown per path (default 4).
// A missing package skips its part with the package to install.

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/folder_decision.h"
#include "full_repair/garble_test_support.h"
#include "full_repair/hunspell_words.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

constexpr double kMinRestored = 0.995;
/// Of the damaged names a path can bring back, how many may come back as another name: one in
/// 200 of the names of four letters or more, alone or in folders (a run of 5,000 names per
/// path found at most 0.30%, 7 of 2,330 Ukrainian names through 1251>1252), and three in 100
/// of the names of three letters or fewer alone (a path has 50 to 250 of them; at most 2%).
constexpr double kMaxWrong = 0.005;
constexpr double kMaxWrongShort = 0.03;
/// Of the names whose letters unzip's table merged, how many may come back as another name.
constexpr double kMaxWrongGuesses = 0.01;
constexpr double kMaxGenuineChanged = 0.0001;
constexpr std::size_t kFolderSize = 8;

std::size_t envNumber(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? static_cast<std::size_t>(std::strtoul(value, nullptr, 10)) : fallback;
}
std::uint32_t seed() { return static_cast<std::uint32_t>(envNumber("CYRFIX_CORPUS_SEED", 18)); }

std::uint32_t fnv1a(std::string_view text) {
  std::uint32_t h = 0x811C9DC5u;
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 0x01000193u;
  return h;
}
/// Whether this run reads the tuning side (figures printed, not asserted).
bool tuning() {
  const char* side = std::getenv("CYRFIX_CORPUS_SIDE");
  return side != nullptr && std::string_view(side) == "tuning";
}
/// Whether `text` is on the side this run reads: by default the side that the tuning never saw.
bool isMeasuredSide(std::string_view text) { return (fnv1a(text) % 4 == 0) == tuning(); }

// ---- the translations -------------------------------------------------------------------------

std::uint32_t readWord(const std::string& data, std::size_t at, bool swap) {
  if (at + 4 > data.size()) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t byte =
        swap ? at + static_cast<std::size_t>(i) : at + 3 - static_cast<std::size_t>(i);
    v = v << 8 | static_cast<unsigned char>(data[byte]);
  }
  return v;
}

/// The translated messages of one GNU .mo catalogue (plural forms: each form), or none.
std::vector<std::string> readCatalogue(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  if (data.size() < 28) return out;
  bool swap = false;  // little-endian when false
  if (readWord(data, 0, false) != 0x950412DEu) {
    if (readWord(data, 0, true) != 0x950412DEu) return out;
    swap = true;
  }
  const std::uint32_t count = readWord(data, 8, swap);
  const std::uint32_t originals = readWord(data, 12, swap);
  const std::uint32_t translations = readWord(data, 16, swap);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t keyLength = readWord(data, originals + 8 * i, swap);
    const std::uint32_t length = readWord(data, translations + 8 * i, swap);
    const std::uint32_t offset = readWord(data, translations + 8 * i + 4, swap);
    if (keyLength == 0 || offset + std::size_t{length} > data.size()) continue;  // the header
    std::string_view text(data.data() + offset, length);
    // Plural forms are separated by NUL.
    for (std::size_t start = 0; start <= text.size();) {
      std::size_t end = text.find('\0', start);
      if (end == std::string_view::npos) end = text.size();
      if (end > start) out.emplace_back(text.substr(start, end - start));
      start = end + 1;
    }
  }
  return out;
}

/// The distinct translated messages of a language on the test side, in a fixed order.
std::vector<std::string> messages(const std::string& language) {
  std::filesystem::path dir = std::filesystem::path("/usr/share/locale") / language / "LC_MESSAGES";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    if (entry.path().extension() == ".mo") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& file : files) {
    for (std::string& m : readCatalogue(file)) {
      if (isValidUtf8(m) && isMeasuredSide(m) && seen.insert(m).second) out.push_back(std::move(m));
    }
  }
  return out;
}

bool isCyrillic(char32_t c) { return c >= 0x400 && c <= 0x4FF; }

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) {
    DecodedChar d = decodeUtf8(text.substr(at));
    at += d.size;
    out.push_back(d.codePoint);
  }
  return out;
}

std::string encode(const std::vector<char32_t>& chars) {
  std::string out;
  for (char32_t c : chars) appendUtf8(out, c);
  return out;
}

bool isLetterOrDigit(char32_t c) {
  auto category = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO) ||
         category == UTF8PROC_CATEGORY_ND;
}

/// The runs of words of a message between the characters that end a phrase (and that a name
/// from Windows cannot hold), without format directives and markup; each word holds a letter
/// or a digit.
std::vector<std::vector<std::string>> segments(std::string_view message) {
  std::vector<char32_t> chars = decode(message);
  // Format directives (%s, %1$d, %-10.3lf), {...}, <...>, &name; and \n become blanks.
  std::vector<char32_t> clean;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    char32_t c = chars[i];
    if (c == '%') {
      std::size_t j = i + 1;
      while (j < chars.size() && std::u32string_view(U"0123456789$-+ #'.*hlLqjzt").find(chars[j]) !=
                                     std::u32string_view::npos)
        ++j;
      if (j < chars.size()) i = j;
      clean.push_back(' ');
      continue;
    }
    char32_t close = c == '{' ? '}' : c == '<' ? '>' : 0;
    if (close != 0) {
      std::size_t j = i + 1;
      while (j < chars.size() && chars[j] != close) ++j;
      i = j;
      clean.push_back(' ');
      continue;
    }
    clean.push_back(c);
  }
  const std::u32string_view breaks = U"\\/:*?\"<>|.;!()[]";
  std::vector<std::vector<std::string>> out(1);
  std::vector<char32_t> word;
  auto endWord = [&] {
    const std::u32string_view strip = U",'`«»\"—–-_";
    std::size_t b = 0, e = word.size();
    while (b < e && strip.find(word[b]) != std::u32string_view::npos) ++b;
    while (e > b && strip.find(word[e - 1]) != std::u32string_view::npos) --e;
    std::vector<char32_t> w(word.begin() + static_cast<std::ptrdiff_t>(b),
                            word.begin() + static_cast<std::ptrdiff_t>(e));
    if (std::any_of(w.begin(), w.end(), isLetterOrDigit)) out.back().push_back(encode(w));
    word.clear();
  };
  for (char32_t c : clean) {
    if (c < 0x20 || breaks.find(c) != std::u32string_view::npos) {
      endWord();
      if (!out.back().empty()) out.emplace_back();
    } else if (c == ' ' || c == 0xA0) {
      endWord();
    } else {
      word.push_back(c);
    }
  }
  endWord();
  if (out.back().empty()) out.pop_back();
  return out;
}

/// Runs of words with a Cyrillic letter, from the test side of a language's messages.
std::vector<std::vector<std::string>> phrases(const std::string& language) {
  std::vector<std::vector<std::string>> out;
  for (const std::string& m : messages(language)) {
    for (auto& run : segments(m)) {
      bool cyrillic = false;
      for (const std::string& w : run) {
        for (char32_t c : decode(w)) cyrillic = cyrillic || isCyrillic(c);
      }
      if (cyrillic) out.push_back(std::move(run));
    }
  }
  return out;
}

enum class Casing { kAsTyped, kTitle, kUpper, kLower };

std::string cased(const std::string& word, Casing casing) {
  std::vector<char32_t> chars = decode(word);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    auto c = static_cast<utf8proc_int32_t>(chars[i]);
    bool upper = casing == Casing::kUpper || (casing == Casing::kTitle && i == 0);
    if (casing == Casing::kAsTyped) continue;
    chars[i] = static_cast<char32_t>(upper ? utf8proc_toupper(c) : utf8proc_tolower(c));
  }
  return encode(chars);
}

bool allCyrillicLetters(const std::string& word) {
  std::vector<char32_t> chars = decode(word);
  return std::all_of(chars.begin(), chars.end(),
                     [](char32_t c) { return isCyrillic(c) && isLetterOrDigit(c); });
}

const char* const kExtensions[] = {"",     "",        ".txt", ".jpg", ".docx",
                                   ".pdf", ".xlsx",   ".mp3", ".zip", ".png",
                                   ".doc", ".tar.gz", ".JPG", ".avi", ".rtf"};

/// One file name from a run of words, as people name files.
std::string makeName(const std::vector<std::string>& run, std::mt19937& random) {
  const std::size_t n = 1 + random() % std::min<std::size_t>(6, run.size());
  const std::size_t start = random() % (run.size() - n + 1);
  std::vector<std::string> chosen(run.begin() + static_cast<std::ptrdiff_t>(start),
                                  run.begin() + static_cast<std::ptrdiff_t>(start + n));
  const unsigned casing = random() % 20;
  const Casing c = casing < 10   ? Casing::kAsTyped
                   : casing < 15 ? Casing::kTitle
                   : casing < 18 ? Casing::kUpper
                                 : Casing::kLower;
  const char* const separators[] = {" ", " ", " ", "_", "-", ""};
  std::string separator = n > 1 ? separators[random() % 6] : " ";
  // Camel case joins only Cyrillic words: a word of two scripts is never taken for damage.
  if (separator.empty() && !std::all_of(chosen.begin(), chosen.end(), allCyrillicLetters)) {
    separator = " ";
  }
  std::string name;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) name += separator;
    name += cased(chosen[i], separator.empty() ? Casing::kTitle : c);
  }
  const unsigned decoration = random() % 20;
  if (decoration < 2) {
    name = std::to_string(10 + random() % 30) + " " + name;
  } else if (decoration < 4) {
    name += " " + std::to_string(1990 + random() % 40);
  } else if (decoration < 5) {
    name = "№" + std::to_string(1 + random() % 99) + " " + name;
  } else if (decoration < 6) {
    name += " № " + std::to_string(1 + random() % 999);
  } else if (decoration < 7) {
    name += " (" + std::to_string(1 + random() % 9) + ")";
  }
  return name + kExtensions[random() % std::size(kExtensions)];
}

std::string normalize(const std::string& text, bool decompose) {
  utf8proc_uint8_t* out = (decompose ? utf8proc_NFD : utf8proc_NFC)(
      reinterpret_cast<const utf8proc_uint8_t*>(text.c_str()));
  std::string result = out != nullptr ? reinterpret_cast<char*>(out) : text;
  std::free(out);
  return result;
}

std::size_t cyrillicLetters(const std::string& name) {
  std::size_t n = 0;
  for (char32_t c : decode(name)) n += isCyrillic(c) && isLetterOrDigit(c);
  return n;
}

/// What the paths can bring back of a damaged name: nothing (a byte that unzip's table drops
/// or writes as ASCII, raw bytes that are valid UTF-8 by chance), the original only as one of
/// the readings of letters that unzip's table merged (the model guesses), or the original.
enum class Reach { kBeyond, kGuess, kExact };

Reach reach(const std::string& damaged, const std::string& original) {
  std::vector<Candidate> found;
  candidates(damaged, PathSet::all(), found);
  Reach best = Reach::kBeyond;
  for (const Candidate& c : found) {
    if (!hasReading(c, original)) continue;
    if (c.ambiguities.empty()) return Reach::kExact;
    best = Reach::kGuess;
  }
  return best;
}

/// What became of a damaged name: back exactly, left as it was, or changed into a wrong name.
/// A name left as it is loses nothing and can still be repaired by hand or with --from; a
/// wrong name hides the damage behind a plausible word, which is worse.
enum class Result { kRestored, kStayed, kWrong };

Result resultOf(const Outcome& outcome, const std::string& original) {
  if (!outcome.name) return Result::kStayed;
  return *outcome.name == original ? Result::kRestored : Result::kWrong;
}

/// The results of one group of names.
struct Tally {
  std::size_t names = 0, restored = 0, wrong = 0;
  std::vector<std::string> misses;

  std::size_t stayed() const { return names - restored - wrong; }
  double restoredShare() const {
    return names == 0 ? 1.0 : static_cast<double>(restored) / static_cast<double>(names);
  }
  double wrongShare() const {
    return names == 0 ? 0.0 : static_cast<double>(wrong) / static_cast<double>(names);
  }
  void add(Result result, const std::string& original, const Outcome& outcome) {
    ++names;
    restored += result == Result::kRestored;
    wrong += result == Result::kWrong;
    if (result != Result::kRestored && misses.size() < envNumber("CYRFIX_CORPUS_MISSES", 4)) {
      misses.push_back(original + " -> " +
                       outcome.name.value_or("(stays, " + std::string(outcome.why) + ")"));
    }
  }
  void print(const char* label) const {
    std::printf("  %-24s %5zu/%5zu %7.3f%% restored, %4zu stay, %4zu wrong\n", label, restored,
                names, 100 * restoredShare(), stayed(), wrong);
    for (const std::string& m : misses) std::cout << "      " << m << "\n";
  }
};

struct PathFigures {
  Tally alone;       // names of four Cyrillic letters or more, each decided alone
  Tally aloneShort;  // names of three or fewer, decided alone: they need their folder
  Tally folder;      // every name, in folders of eight
  Tally guesses;     // names whose letters unzip's table merged, in folders of eight
  Tally beyond;      // names that the paths cannot bring back (a letter lost), in folders
};

/// The share of the names of four letters or more that a path must bring back alone. Some
/// fall short of kMinRestored for a reason the letters cannot overcome; their names stay
/// (unsure or not damaged) rather than change into wrong ones, and in a folder they come back.
/// (The figures of a run of 5,000 names per path, seed 18, are in the comments.)
///  - 1251>maccyr changes only capitals, я, ё and №: "Языки" arrives as "языки", "Эсперанто"
///    as "Ёсперанто" (ё is е to the model), each a correct name as it is (99.41%, none wrong);
///  - Ukrainian through raw-1251 and 1251>1252: small letters in 1251 are capitals in KOI8-R,
///    and і is Ё, so "гемба" is also "ЦЕЛАЮ" and "гімі" is "ЦЁЛЁ": a rare word and its mirror
///    are too close to call alone (99.49% and 99.19%);
///  - 1251>unzip reaches few names exactly (unzip's table loses most 1251 capitals and т):
///    about 30 of 500 Ukrainian names, where one miss is 3% (99.36% of 156).
double minRestoredAlone(const std::string& language, GarblePath path) {
  if (path == GarblePath::k1251MacCyrillic) return 0.99;
  if (language == "uk" && (path == GarblePath::kRaw1251 || path == GarblePath::k1251Cp1252)) {
    return 0.985;
  }
  if (path == GarblePath::k1251Unzip) return 0.96;
  return kMinRestored;
}

/// The share that a path must bring back in folders of eight. Through 1251>unzip about 100
/// of 1,000 Russian names reach exactly, and a name with a real "+" or "=" against a Cyrillic
/// letter ("средняя=.JPG") stays: unzip writes the capitals of 1251 and "т" as such signs, so
/// the sign is taken for a lost letter (a run of 5,000 names: 99.78%).
double minRestoredInFolders(GarblePath path) {
  return path == GarblePath::k1251Unzip ? 0.98 : kMinRestored;
}

/// Of the names that lost a letter to unzip's table, how many may come back as another name
/// (the rest stay): 3 in 100. Through 866>unzip the lost letter is "Ш", whose byte unzip drops
/// without a trace ("ОШИБКУ" arrives as what "ОИБКУ" would), so those names are only counted.
constexpr double kMaxWrongBeyond = 0.03;

/// The paths that can carry a language's names.
bool carries(GarblePath path, const std::string& language) {
  if (language == "ru") return true;
  // Ukrainian needs і, ї, є, ґ: 1251 and UTF-8 hold them (866 lacks і, KOI8-R all four).
  WrittenIn w = garblePathInfo(path).writtenIn;
  return w == WrittenIn::kCp1251 || w == WrittenIn::kUtf8;
}

void measureDamaged(const std::string& language, std::size_t perPath) {
  std::vector<std::vector<std::string>> runs = phrases(language);
  if (runs.empty()) GTEST_SKIP() << "no " << language << " translations in /usr/share/locale";
  std::mt19937 random(seed());
  std::cout << language << ": " << runs.size() << " runs of words from the translations ("
            << (tuning() ? "tuning side, figures not asserted" : "test side") << ")\n";
  for (const GarblePathInfo& info : garblePaths()) {
    if (!carries(info.path, language)) continue;
    std::vector<std::pair<std::string, std::string>> names;  // original, damaged
    for (std::size_t tries = 0; names.size() < perPath && tries < perPath * 50; ++tries) {
      std::string original = normalize(makeName(runs[random() % runs.size()], random), false);
      std::optional<std::string> damaged = garble_test::garble(original, info.path);
      if (!damaged || *damaged == original) continue;
      if (info.path == GarblePath::k866MacRoman) *damaged = normalize(*damaged, true);
      names.emplace_back(original, *damaged);
    }
    PathFigures f;
    std::vector<Reach> reaches;
    for (const auto& [original, damaged] : names) reaches.push_back(reach(damaged, original));
    for (std::size_t i = 0; i < names.size(); ++i) {
      const auto& [original, damaged] = names[i];
      if (reaches[i] != Reach::kExact) continue;
      Outcome o = decideAlone(damaged);
      (cyrillicLetters(original) >= 4 ? f.alone : f.aloneShort)
          .add(resultOf(o, original), original, o);
      // A second run changes nothing.
      if (o.name) {
        EXPECT_EQ(decideAlone(*o.name).name, std::nullopt) << damaged << " -> " << *o.name;
      }
    }
    for (std::size_t start = 0; start < names.size(); start += kFolderSize) {
      const std::size_t end = std::min(names.size(), start + kFolderSize);
      std::vector<std::string_view> folderNames;
      for (std::size_t i = start; i < end; ++i) folderNames.push_back(names[i].second);
      FolderDecision folder;
      folder.begin(folderNames);
      for (std::size_t i = start; i < end; ++i) {
        const Outcome o = folder.decide(names[i].second);
        switch (reaches[i]) {
          case Reach::kBeyond:
            f.beyond.add(resultOf(o, names[i].first), names[i].first, o);
            break;
          case Reach::kGuess:
            f.guesses.add(resultOf(o, names[i].first), names[i].first, o);
            break;
          case Reach::kExact:
            f.folder.add(resultOf(o, names[i].first), names[i].first, o);
            break;
        }
      }
    }
    std::printf("%s %s (%zu names, %zu beyond the paths)\n", language.c_str(),
                std::string(info.name).c_str(), names.size(), f.beyond.names);
    f.alone.print("alone, 4 letters or more");
    f.aloneShort.print("alone, 3 letters or fewer");
    f.folder.print("in folders of 8");
    if (f.guesses.names > 0) f.guesses.print("merged letters, in folders");
    if (f.beyond.names > 0) f.beyond.print("beyond the paths, folders");
    if (tuning()) continue;
    const std::string what =
        language + " " + std::string(info.name) + ", seed " + std::to_string(seed());
    EXPECT_GE(f.alone.restoredShare(), minRestoredAlone(language, info.path)) << what << " alone";
    EXPECT_GE(f.folder.restoredShare(), minRestoredInFolders(info.path)) << what << " in folders";
    if (info.path != GarblePath::k866Unzip) {
      EXPECT_LE(f.beyond.wrongShare(), kMaxWrongBeyond) << what << " beyond the paths";
    }
    // unzip's merged letters: a reading that is no clear winner stays (a guess is wrong three
    // times in four for utf8>unzip), so a wrong name is rare here too.
    EXPECT_LE(f.guesses.wrongShare(), kMaxWrongGuesses) << what << " merged letters";
    EXPECT_LE(f.alone.wrongShare(), kMaxWrong) << what << " alone";
    EXPECT_LE(f.aloneShort.wrongShare(), kMaxWrongShort) << what << " alone, short";
    EXPECT_LE(f.folder.wrongShare(), kMaxWrong) << what << " in folders";
  }
}

TEST(DecisionCorpus, DamagedRussianNamesComeBack) {
  measureDamaged("ru", envNumber("CYRFIX_CORPUS_NAMES", 1000));
}

TEST(DecisionCorpus, DamagedUkrainianNamesComeBack) {
  measureDamaged("uk", envNumber("CYRFIX_CORPUS_NAMES", 1000) / 2);
}

// ---- genuine names ----------------------------------------------------------------------------

struct GenuineGroup {
  std::string label;
  std::vector<std::string> names;
};

std::vector<std::string> installedFileNames() {
  std::set<std::string> seen;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/var/lib/dpkg/info", error)) {
    if (entry.path().extension() != ".list") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      std::string base = line.substr(line.rfind('/') + 1);
      if (!base.empty() && std::any_of(base.begin(), base.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
          }))
        seen.insert(base);
    }
  }
  return {seen.begin(), seen.end()};
}

/// How many names of `group` change alone; prints the figure and a few examples.
std::size_t changedNames(const GenuineGroup& group) {
  std::size_t changed = 0;
  std::vector<std::string> examples;
  for (const std::string& name : group.names) {
    Outcome o = decideAlone(name);
    if (o.name) {
      ++changed;
      if (examples.size() < 6) examples.push_back(name + " -> " + *o.name);
    }
  }
  std::printf("%-28s %7zu names, %4zu changed (%.2f in 10,000)\n", group.label.c_str(),
              group.names.size(), changed,
              group.names.empty()
                  ? 0.0
                  : 1e4 * static_cast<double>(changed) / static_cast<double>(group.names.size()));
  for (const std::string& e : examples) std::cout << "    changed: " << e << "\n";
  return changed;
}

/// Phrases of up to four words of a language's translations (test side), composed.
GenuineGroup translationNames(const char* language) {
  GenuineGroup g{std::string(language) + " translations", {}};
  for (const std::string& m : messages(language)) {
    for (const auto& run : segments(m)) {
      std::string name;
      for (std::size_t i = 0; i < run.size() && i < 4; ++i) name += (i > 0 ? " " : "") + run[i];
      if (!name.empty() && isValidUtf8(name)) g.names.push_back(normalize(name, false));
    }
  }
  return g;
}

TEST(DecisionCorpus, GenuineNamesStay) {
  struct Dictionary {
    const char* name;
    const char* package;
  };
  const Dictionary dictionaries[] = {
      {"de_DE", "hunspell-de-de"}, {"fr", "hunspell-fr"},    {"es_ES", "hunspell-es"},
      {"pt_PT", "hunspell-pt-pt"}, {"it_IT", "hunspell-it"}, {"pl_PL", "hunspell-pl"},
      {"cs_CZ", "hunspell-cs"},    {"sk_SK", "hunspell-sk"}, {"hu_HU", "hunspell-hu"},
      {"ro_RO", "hunspell-ro"},    {"tr_TR", "hunspell-tr"}, {"sv_SE", "hunspell-sv"},
      {"nl", "hunspell-nl"},       {"da_DK", "hunspell-da"}, {"el_GR", "hunspell-el"},
  };
  const std::size_t perDictionary = envNumber("CYRFIX_CORPUS_WORDS", 10000);
  std::mt19937 random(seed());
  std::vector<GenuineGroup> groups;
  for (const Dictionary& d : dictionaries) {
    std::optional<std::vector<std::string>> words = readDictionary(d.name);
    if (!words)
      GTEST_SKIP() << "no " << d.name << " dictionary in " << dictionaryDir() << " (" << d.package
                   << ")";
    std::set<std::string> accented;
    for (const std::string& w : *words) {
      std::string composed = normalize(w, false);
      if (isMeasuredSide(composed) && std::any_of(composed.begin(), composed.end(), [](char c) {
            return static_cast<unsigned char>(c) >= 0x80;
          }))
        accented.insert(composed);
    }
    std::vector<std::string> sample;
    std::sample(accented.begin(), accented.end(), std::back_inserter(sample), perDictionary,
                random);
    GenuineGroup g{d.package, {}};
    for (const std::string& w : sample) {
      for (bool decomposed : {false, true}) {
        g.names.push_back(normalize(w, decomposed));
        g.names.push_back(normalize(cased(w, Casing::kUpper), decomposed) +
                          kExtensions[random() % std::size(kExtensions)]);
      }
    }
    groups.push_back(std::move(g));
  }
  for (const char* language : {"ru", "uk"}) {
    std::vector<std::vector<std::string>> runs = phrases(language);
    GenuineGroup g{std::string(language) + " names as they are", {}};
    for (std::size_t i = 0; i < perDictionary && !runs.empty(); ++i) {
      g.names.push_back(normalize(makeName(runs[random() % runs.size()], random), false));
    }
    groups.push_back(std::move(g));
  }
  for (const char* language : {"el", "ja", "zh_CN", "ko"}) {
    groups.push_back(translationNames(language));
  }
  groups.push_back({"names of installed files", installedFileNames()});
  groups.push_back({"named", {"§§ 823 BGB.pdf", "ÅÄÖ", normalize("ÅÄÖ", true)}});

  std::size_t total = 0;
  std::size_t changed = 0;
  for (const GenuineGroup& g : groups) {
    total += g.names.size();
    changed += changedNames(g);
  }
  std::printf("genuine names: %zu of %zu changed (%.2f in 10,000), seed %u\n", changed, total,
              1e4 * static_cast<double>(changed) / static_cast<double>(total), seed());
  if (tuning()) return;
  EXPECT_LE(static_cast<double>(changed) / static_cast<double>(total), kMaxGenuineChanged);
  EXPECT_EQ(decideAlone("§§ 823 BGB.pdf").name, std::nullopt);
  EXPECT_EQ(decideAlone("ÅÄÖ").name, std::nullopt);
}

// Genuine names of the Cyrillic languages beside Russian and Ukrainian, which the spelling
// model has no table for: their own letters (ј, љ, њ, ћ, џ, ў, ќ, ѓ, ѕ) are what 1251>maccyr
// makes of Russian capitals, so such a name can read as damage. Serbian is the hardest (its
// "-ње" reads as the damage of Ukrainian "-їе", its "ј" as that of "А"). A known shortfall,
// measured apart from the bound of the names above: this bound only keeps it from growing.
TEST(DecisionCorpus, OtherCyrillicNamesMostlyStay) {
  constexpr double kMaxOtherCyrillicChanged = 0.05;
  for (const char* language : {"be", "bg", "sr", "mk", "kk"}) {
    const GenuineGroup g = translationNames(language);
    if (g.names.empty()) continue;
    const double share = static_cast<double>(changedNames(g)) / static_cast<double>(g.names.size());
    if (!tuning()) {
      EXPECT_LE(share, kMaxOtherCyrillicChanged) << language;
    }
  }
}

}  // namespace
}  // namespace cyrfix
