#pragma once
/// The full repair of cyrfix-full for one name: every way a Cyrillic name arrives garbled
/// (garble_paths.h) gives its candidates (candidates.h, under the script guard), the model of
/// Cyrillic spelling weighs them against the name as it is (name_judgement.h), and the name
/// changes only when its best candidate is clearly better. Genuine names (German, French,
/// Greek, already Cyrillic, ...) are left exactly as they are. A folder's names are decided
/// together by FolderDecision (folder_decision.h); these are the decisions for a lone name.
///
/// Nothing is printed; nothing is kept between calls.

#include <optional>
#include <string>
#include <string_view>

#include "full_repair/folder_decision.h"
#include "full_repair/garble_paths.h"

namespace cyrfix {

/// The repaired form of `name` alone, through the paths in `allowed`, or nothing when the
/// name is to be left as it is.
std::optional<std::string> fullRepair(std::string_view name, PathSet allowed = PathSet::all());

/// Whether `repaired` may replace `name`: it differs, and is not empty, ".", ".." or the
/// list's name (the walk checks every new name again).
bool isAcceptableRepair(std::string_view name, std::string_view repaired);

/// The upgrade of a name that cyrfix repaired only in part. `current` is the entry's name, a
/// key of its folder's list; `recordedOriginal` is the key's value, the name the entry had
/// before cyrfix renamed it. Gives the name the entry should now move to (with the path that
/// explains it): the full repair of the original alone, when there is one and the entry does
/// not already bear it.
///
/// Conservative on purpose: when the full repair leaves the original alone (a genuine name
/// that cyrfix's fixed table changed), nothing is undone. And when `current` is the full
/// repair with one or more "_" in front (the name a clash gave it, recorded as it is), the
/// entry is where a rename would put it again, so nothing moves: without this a second run
/// would push it one "_" further every time.
Outcome upgradeRepair(std::string_view current, std::string_view recordedOriginal,
                      PathSet allowed = PathSet::all());

}  // namespace cyrfix
