/*
 * Lone-name repair entry points: fullRepair and upgradeRepair both call decideAlone, and
 * upgradeRepair then compares its result with the current name, minus clash underscores.
 */
#include "full_repair/full_repair.h"

#include <algorithm>

namespace cyrfix {
namespace {

constexpr std::string_view kReservedResults[] = {"", ".", "..", "processedFiles_utf8.json"};

}  // namespace

bool isAcceptableRepair(std::string_view name, std::string_view repaired) {
  if (repaired == name) return false;
  return std::ranges::find(kReservedResults, repaired) == std::end(kReservedResults);
}

std::optional<std::string> fullRepair(std::string_view name, PathSet allowed) {
  return decideAlone(name, allowed).name;
}

Outcome upgradeRepair(std::string_view current, std::string_view recordedOriginal,
                      PathSet allowed) {
  Outcome repaired = decideAlone(recordedOriginal, allowed);
  if (!repaired.name) return repaired;
  // Drops leading "_" only while the name is longer than the repair: "__Москва" against "Москва"
  // becomes "Москва", while a repair "_Москва" keeps its own "_".
  std::string_view bare = current;
  while (bare.size() > repaired.name->size() && bare.front() == '_') bare.remove_prefix(1);
  if (bare == *repaired.name) return Outcome{std::nullopt, std::nullopt, kWhyNotDamaged};
  return repaired;
}

}  // namespace cyrfix
