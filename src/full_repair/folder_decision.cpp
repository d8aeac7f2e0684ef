#include "full_repair/folder_decision.h"

#include <array>
#include <cstddef>

namespace cyrfix {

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
    decided_.insert_or_assign(std::string(name), decideWithFolder(j));
}

Outcome FolderDecision::decide(std::string_view name) {
  if (auto it = decided_.find(std::string(name)); it != decided_.end()) return it->second;
  return decideWithFolder(NameJudgement(name, allowed_, scratch_));
}

Outcome FolderDecision::decideWithFolder(const NameJudgement& judged) {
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
