#pragma once
/// The names of one folder decided together. They usually came out of one archive the same way,
/// so the path that explains most of them alone is the folder's, and it settles the names that
/// alone are unsure: "ÒÁ" is "ТБ" through 1251>1252 and "ра" through koi8r>1252, and the folder
/// says which. A name that another path explains clearly better keeps its own path, and a name
/// of Latin capitals alone is taken for Russian only where the folder's path writes Russian
/// text so and its letters are no one language's ("ÅÄÖ" stays).
///
/// Pure: no file system, nothing printed. One object serves one folder at a time; a name that
/// was not handed to begin() (or every name, when begin() was never called) is decided with
/// the folder's path as it stands.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "full_repair/candidates.h"
#include "full_repair/garble_paths.h"
#include "full_repair/name_judgement.h"

namespace cyrfix {

class FolderDecision {
 public:
  /// Decides through the paths in `allowed` only (cyrfix-full's --from).
  explicit FolderDecision(PathSet allowed = PathSet::all());

  /// Takes every entry name of one folder and works out the folder's path. Forgets the folder
  /// before.
  void begin(std::span<const std::string_view> names);

  /// What becomes of `name`.
  Outcome decide(std::string_view name);

  /// The path that explains the folder's names, when one does.
  std::optional<GarblePath> folderPath() const { return folderPath_; }

 private:
  Outcome decideWithFolder(std::string_view name, const NameJudgement& judged);
  /// Whether `repaired`, which the folder's path made of a name, stays as it is in this folder:
  /// alone, and through the folder's path. Otherwise the folder's reading is no repair (a
  /// second run would change it again) and the name is decided alone.
  bool staysInFolder(const ScoredCandidate& repaired);

  PathSet allowed_;
  std::optional<GarblePath> folderPath_;
  // The outcomes of the names given to begin() that have a candidate (a name without one
  // stays, not damaged, and is not kept).
  std::unordered_map<std::string, Outcome> decided_;
  std::vector<Candidate> scratch_;
};

/// The decision for a lone name: FolderDecision without a folder.
Outcome decideAlone(std::string_view name, PathSet allowed = PathSet::all());

}  // namespace cyrfix
