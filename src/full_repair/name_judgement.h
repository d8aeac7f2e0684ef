#pragma once
/// One name weighed by the letters of the language: every candidate that the garble paths give
/// it (candidates.h), scored by the spelling model (spelling_model.h), and the name as it is
/// when it is Cyrillic already.
///
/// The measure is the gain of a text in eighths of a bit: what its scored letters would cost
/// drawn at random (kCreditPerLetter each) less what the model says they cost, less a penalty
/// for each Cyrillic word cased as no one types it. Real words gain, garbage loses. A path that
/// writes in code page 866 or KOI8-R is scored by the Russian table alone (neither code page
/// holds the Ukrainian і and ґ, so no Ukrainian name came that way: "§§" read back through 866
/// is the Ukrainian word "її", which must not count); every other path by the likelier
/// language.
///
/// The thresholds below were tuned on the tuning side of the corpora (tools/name_corpora.py,
/// tools/decision_prototype.py) and are measured on the other side (corpus_test.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_paths.h"

namespace cyrfix {

namespace decision {
/// What a letter drawn at random costs: 10 bits (the alphabet has 37 letters, about 5.2 bits,
/// but a random string is far less likely than that under the model).
inline constexpr int kCreditPerLetter = 80;
/// A lone name changes when its best candidate gains at least this ...
inline constexpr int kAccept = 0;
/// ... or this, when the candidate has kShortLetters scored letters or fewer: "ПОЩ" (ÅÄÖ read
/// through 866) and "за" (French "çà" through 1251) spell as well as "тип" and "имя", so a
/// short name needs the folder to vouch for it unless it spells very well.
inline constexpr int kAcceptShort = 80;
inline constexpr std::uint32_t kShortLetters = 3;
/// A name that is Cyrillic as it is must lose by this much to a candidate (1251>maccyr turns
/// Cyrillic into Cyrillic: "ќтошьЄм" is "Отошьём", but "привязки" is no "привЯзки").
inline constexpr int kVsCyrillic = 32;
/// The cost of one word cased as no one types it ("СаИН", "фАЙ").
inline constexpr int kCasePenalty = 48;
/// The folder's path settles a name when its candidate gains at least this ...
inline constexpr int kFolderAccept = -80;
/// ... unless another path explains the name better by this much.
inline constexpr int kFolderYield = 64;
/// In a folder whose path is known, a Cyrillic name as it is must only not beat the
/// candidate ("неизвестный параметр є 659" is the damage of "№ 659" as much as a name).
inline constexpr int kFolderVsCyrillic = 0;
}  // namespace decision

/// Why a name changes or stays, as cyrfix-full says it with -v.
inline constexpr std::string_view kWhyClear = "clear";
inline constexpr std::string_view kWhyFolder = "by the folder";
inline constexpr std::string_view kWhyNotDamaged = "not damaged";
inline constexpr std::string_view kWhyUnsure = "unsure";

/// What becomes of one name.
struct Outcome {
  std::optional<std::string> name;  // the repaired name; nothing: the name stays
  std::optional<GarblePath> path;   // the path that explains it, when it changes
  std::string_view why;             // one of the kWhy texts
};

/// One candidate with its score.
struct ScoredCandidate {
  std::string name;  // with unzip's merged letters chosen by the model
  GarblePath path;   // the first path that gives it
  PathSet paths;     // every allowed path that gives it
  int gain = 0;      // in eighths of a bit
  std::uint32_t letters = 0;
};

/// The gain of `text` under the model (see above), and how many letters it scored.
struct Gain {
  int gain = 0;
  std::uint32_t letters = 0;
};
Gain spellingGain(std::string_view text, bool russianOnly);

class NameJudgement {
 public:
  /// Weighs `name` through the paths in `allowed`. `scratch` holds the candidates between
  /// calls, so that a caller that keeps it allocates only while it grows.
  NameJudgement(std::string_view name, PathSet allowed, std::vector<Candidate>& scratch);

  /// The candidates, the best first.
  const std::vector<ScoredCandidate>& options() const { return options_; }

  /// The best candidate that `path` gives, or nothing.
  const ScoredCandidate* bestThrough(GarblePath path) const;

  /// Whether `candidate` is clearly better than the name as it is (by kVsCyrillic, or by
  /// `margin` when given). A Cyrillic name loses only to a candidate with as many scored
  /// letters: damage turns letters into punctuation ("Слитые" through 1251>maccyr is
  /// "—литые"), so a candidate that does the reverse ("Тсвана" to "’свана") undoes none.
  bool beatsAsIs(const ScoredCandidate& candidate, int margin = decision::kVsCyrillic) const;

  /// The decision for the name alone.
  Outcome alone() const;

 private:
  std::vector<ScoredCandidate> options_;
  std::optional<Gain> asIs_;  // the name as it is, when it scores any letter
};

}  // namespace cyrfix
