#include "full_repair/folder_decision.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>

#include "full_repair/code_pages.h"
#include "shared/utf8.h"

namespace cyrfix {

namespace {

bool isLatinCapital(char32_t c) {
  return c < 0x250 && utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_LU;
}

/// Whether `path` writes nearly every Russian letter of one case as a Latin capital, as
/// 1251>1252 does the capitals ("ТБ" is "ÒÁ") and koi8r>1252 the small letters ("ра" is "ÒÁ").
/// The other paths write a few letters of each case so (866>mac: only "А" to "Ж" of the
/// capitals), so a name of Latin capitals alone would be a Russian name made of those few
/// letters, which a genuine name ("ÅÄÖ", "БАЕ" through 866>mac) is far likelier to be.
bool writesACaseAsLatinCapitals(GarblePath path) {
  static const std::array<bool, kGarblePathCount> answers = [] {
    std::array<bool, kGarblePathCount> out{};
    for (const GarblePathInfo& info : garblePaths()) {
      if (info.writtenIn == WrittenIn::kUtf8 || info.readAs == ReadAs::kRaw ||
          info.readAs == ReadAs::kUnzip || info.readAs == ReadAs::kMacCyrillic) {
        continue;
      }
      std::array<int, 2> capitals{};  // of the small letters, of the capitals
      for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        const char32_t letter = decodeUpperByte(info.writtenIn, static_cast<unsigned char>(byte));
        const bool small = letter >= U'а' && letter <= U'я';
        if (!small && !(letter >= U'А' && letter <= U'Я')) continue;
        for (char32_t c = 0xC0; c < 0x250; ++c) {
          if (isLatinCapital(c) && encodeUpperChar(info.readAs, c) == static_cast<int>(byte)) {
            ++capitals[small ? 0 : 1];
            break;
          }
        }
      }
      constexpr int kRussianLettersOfACase = 32;  // "Ё" and "ё" aside
      out[static_cast<std::size_t>(info.path)] =
          2 * std::max(capitals[0], capitals[1]) >= kRussianLettersOfACase;
    }
    return out;
  }();
  return answers[static_cast<std::size_t>(path)];
}

/// The letters beyond ASCII of the alphabets of the languages whose names a tree is likely to
/// hold beside Russian ones, small. A name whose letters all belong to one of them reads as a
/// word or an abbreviation of that language ("ÅÄÖ" is Swedish; "ÒÁ" is no language's). Two
/// letters say too little: half the Russian words of two letters read so through koi8r>1252.
constexpr std::array<std::u32string_view, 21> kAlphabets = {
    U"äöüß",         U"åäöé",      U"æøåé",       U"áðéíóúýþæö", U"àâæçéèêëîïôœùûüÿ",
    U"áéíñóúü",      U"áâãàçéêíóôõú", U"àèéìíîòóù", U"àçèéíïòóúü", U"éëïöüè",
    U"ąćęłńóśźż",    U"áčďéěíňóřšťúůýž", U"áäčďéíĺľňóôŕšťúýž", U"áéíóöőúüű", U"ăâîșțşţ",
    U"çğıöşüâîû",    U"čćđšž",     U"āčēģīķļņšūž", U"ąčęėįšųūž", U"äõöüšž",      U"äöå"};

/// How `name` is written, when it is written in Latin letters alone beyond ASCII (the letters
/// of an ASCII extension aside; marks of a decomposed name count with their letter).
struct LatinShape {
  bool latin = false;         // every character beyond ASCII a Latin letter or a mark
  bool capitals = false;      // ... every letter a capital
  bool oneLanguage = false;   // ... three letters beyond ASCII or more, all in one of kAlphabets
};

LatinShape latinShape(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 &&
      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot), name.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    name = name.substr(0, dot);
  }
  // Composed, so that "A" and a ring are the "Å" of an alphabet.
  utf8proc_uint8_t* composed = nullptr;
  const auto size = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(name.data()),
                                 static_cast<utf8proc_ssize_t>(name.size()), &composed,
                                 static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (size < 0) return {};
  const std::string text(reinterpret_cast<const char*>(composed), static_cast<std::size_t>(size));
  std::free(composed);
  LatinShape shape{true, true, false};
  std::size_t beyondAscii = 0;
  std::array<bool, kAlphabets.size()> fits;
  fits.fill(true);
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar d = decodeUtf8(std::string_view(text).substr(at));
    at += d.size;
    const auto c = static_cast<utf8proc_int32_t>(d.codePoint);
    const auto category = utf8proc_category(c);
    const bool letter = category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
    if (d.codePoint >= 0x80) {
      if (category == UTF8PROC_CATEGORY_MN) continue;
      ++beyondAscii;
      if (!letter || d.codePoint >= 0x250) return {};
      const auto small = static_cast<char32_t>(utf8proc_tolower(c));
      for (std::size_t i = 0; i < kAlphabets.size(); ++i) {
        fits[i] = fits[i] && kAlphabets[i].find(small) != std::u32string_view::npos;
      }
    }
    if (!letter) continue;
    shape.capitals = shape.capitals && category == UTF8PROC_CATEGORY_LU;
  }
  if (beyondAscii == 0) return {};
  constexpr std::size_t kLettersThatSayALanguage = 3;
  shape.oneLanguage = beyondAscii >= kLettersThatSayALanguage &&
                      std::find(fits.begin(), fits.end(), true) != fits.end();
  return shape;
}

/// Whether the folder's path may read `name` as Russian. A name of Latin capitals alone is read
/// so only where the path writes a case of Russian as Latin capitals (writesACaseAsLatinCapitals),
/// and never when three letters or more all belong to one language's alphabet ("ÅÄÖ"): among
/// damaged names it is still likelier an abbreviation of that language than the damage of a
/// short Russian one, and a wrong name is worse than a damaged one. The cost is a Russian
/// abbreviation that turns into one language's letters ("ЗАО" is French "ÇÀÎ" through
/// 1251>1252), which stays.
bool folderMayRead(std::string_view name, GarblePath path) {
  const LatinShape shape = latinShape(name);
  if (!shape.latin || !shape.capitals) return true;
  return !shape.oneLanguage && writesACaseAsLatinCapitals(path);
}

}  // namespace

FolderDecision::FolderDecision(PathSet allowed) : allowed_(allowed) {}

void FolderDecision::begin(std::span<const std::string_view> names) {
  folderPath_.reset();
  decided_.clear();
  std::vector<std::pair<std::string_view, NameJudgement>> judged;
  std::array<std::size_t, kGarblePathCount> votes{};
  for (std::string_view name : names) {
    NameJudgement j(name, allowed_, scratch_);
    if (j.options().empty()) continue;
    // A name votes when it clearly came through a path, even where the letters that unzip's
    // table merged stay a guess: the path is certain though the letters are not.
    if (j.showsItsPath()) {
      // Paths that give the same candidate each explain the name: each gets the vote.
      for (const GarblePathInfo& info : garblePaths()) {
        if (j.options().front().paths.contains(info.path))
          ++votes[static_cast<std::size_t>(info.path)];
      }
    }
    judged.emplace_back(name, std::move(j));
  }
  // The most votes; among equals the commonest path (the order of GarblePath).
  std::size_t most = 0;
  for (std::size_t p = 0; p < kGarblePathCount; ++p) {
    if (votes[p] > most) {
      most = votes[p];
      folderPath_ = static_cast<GarblePath>(p);
    }
  }
  for (const auto& [name, j] : judged)
    decided_.insert_or_assign(std::string(name), decideWithFolder(name, j));
}

Outcome FolderDecision::decide(std::string_view name) {
  if (auto it = decided_.find(std::string(name)); it != decided_.end()) return it->second;
  return decideWithFolder(name, NameJudgement(name, allowed_, scratch_));
}

Outcome FolderDecision::decideWithFolder(std::string_view name, const NameJudgement& judged) {
  Outcome alone = judged.alone(scratch_);
  if (!folderPath_ || judged.options().empty()) return alone;
  if (alone.name && judged.options().front().paths.contains(*folderPath_)) {
    alone.path = folderPath_;  // the folder's path gives the name's best candidate too
    return alone;
  }
  const ScoredCandidate* mine = judged.bestThrough(*folderPath_);
  if (mine == nullptr || mine->letters == 0 || mine->guessed ||
      mine->gain < decision::kFolderAccept ||
      !judged.beatsAsIs(*mine, decision::kFolderVsCyrillic)) {
    return alone;
  }
  // A name that another path explains clearly better keeps that path.
  if (alone.name && judged.options().front().gain - mine->gain >= decision::kFolderYield) {
    return alone;
  }
  if (!folderMayRead(name, *folderPath_)) return alone;
  if (!staysInFolder(*mine)) return alone;
  return {mine->name, *folderPath_, kWhyFolder};
}

bool FolderDecision::staysInFolder(const ScoredCandidate& repaired) {
  const NameJudgement again(repaired.name, allowed_, scratch_,
                            Gain{repaired.gainAsName, repaired.letters});
  if (again.alone(scratch_).name) return false;
  const ScoredCandidate* through = again.bestThrough(*folderPath_);
  return through == nullptr || through->letters == 0 || through->gain < decision::kFolderAccept ||
         !again.beatsAsIs(*through, decision::kFolderVsCyrillic);
}

Outcome decideAlone(std::string_view name, PathSet allowed) {
  return FolderDecision(allowed).decide(name);
}

}  // namespace cyrfix
