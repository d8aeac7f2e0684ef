#include "full_repair/name_judgement.h"

#include <algorithm>

#include "full_repair/spelling_model.h"
#include "shared/utf8.h"

namespace cyrfix {

namespace {

/// Whether every path of `paths` writes in a code page without the Ukrainian letters.
bool russianOnly(PathSet paths) {
  for (const GarblePathInfo& info : garblePaths()) {
    if (paths.contains(info.path) && info.writtenIn != WrittenIn::kCp866 &&
        info.writtenIn != WrittenIn::kKoi8r) {
      return false;
    }
  }
  return true;
}

/// Writes into `name` the reading of each of unzip's merged letters that spells best: one
/// letter at a time, the others held, until a pass changes nothing. Starts from choice 0 of
/// each, which the candidate holds.
int chooseReadings(std::string& name, const std::vector<Ambiguity>& ambiguities, bool russian) {
  constexpr int kMaxPasses = 3;
  int best = spellingGain(name, russian).gain;
  std::vector<std::size_t> chosen(ambiguities.size(), 0);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < ambiguities.size(); ++i) {
      const Ambiguity& a = ambiguities[i];
      for (std::size_t choice = 0; choice < a.count; ++choice) {
        if (choice == chosen[i]) continue;
        chooseReading(name, a, choice);
        int gain = spellingGain(name, russian).gain;
        if (gain > best) {
          best = gain;
          chosen[i] = choice;
          changed = true;
        } else {
          chooseReading(name, a, chosen[i]);
        }
      }
    }
    if (!changed) break;
  }
  return best;
}

}  // namespace

Gain spellingGain(std::string_view text, bool russianOnly) {
  SpellingScore s = scoreSpelling(text);
  const int cost = static_cast<int>(russianOnly ? s.russian : s.cost());
  const std::uint32_t letters = s.letters();
  return {static_cast<int>(letters) * decision::kCreditPerLetter - cost -
              static_cast<int>(s.oddlyCased) * decision::kCasePenalty,
          letters};
}

NameJudgement::NameJudgement(std::string_view name, PathSet allowed,
                             std::vector<Candidate>& scratch) {
  candidates(name, allowed, scratch);
  if (scratch.empty()) return;
  options_.reserve(scratch.size());
  for (Candidate& c : scratch) {
    const bool russian = russianOnly(c.paths);
    ScoredCandidate scored{std::move(c.name), c.path, c.paths, 0, 0};
    if (!c.ambiguities.empty()) chooseReadings(scored.name, c.ambiguities, russian);
    Gain g = spellingGain(scored.name, russian);
    scored.gain = g.gain;
    scored.letters = g.letters;
    options_.push_back(std::move(scored));
  }
  // The best first; among equals, the first path (the commonest) first.
  std::stable_sort(
      options_.begin(), options_.end(),
      [](const ScoredCandidate& a, const ScoredCandidate& b) { return a.gain > b.gain; });
  if (isValidUtf8(name)) {
    Gain g = spellingGain(name, false);
    if (g.letters > 0) asIs_ = g;
  }
}

const ScoredCandidate* NameJudgement::bestThrough(GarblePath path) const {
  for (const ScoredCandidate& c : options_) {
    if (c.paths.contains(path)) return &c;
  }
  return nullptr;
}

bool NameJudgement::beatsAsIs(const ScoredCandidate& candidate, int margin) const {
  return !asIs_ || (candidate.letters >= asIs_->letters && candidate.gain - asIs_->gain >= margin);
}

Outcome NameJudgement::alone() const {
  if (options_.empty()) return {std::nullopt, std::nullopt, kWhyNotDamaged};
  const ScoredCandidate& best = options_.front();
  if (best.letters == 0 || !beatsAsIs(best)) {
    return {std::nullopt, std::nullopt, kWhyNotDamaged};
  }
  const int bar =
      best.letters <= decision::kShortLetters ? decision::kAcceptShort : decision::kAccept;
  if (best.gain >= bar) return {best.name, best.path, kWhyClear};
  // A candidate that a folder could vouch for leaves the name unsure; one that spells worse
  // than that is no reading of the name at all.
  if (best.gain >= decision::kFolderAccept) return {std::nullopt, std::nullopt, kWhyUnsure};
  return {std::nullopt, std::nullopt, kWhyNotDamaged};
}

}  // namespace cyrfix
