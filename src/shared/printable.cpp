#include "shared/printable.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace cyrfix {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint, non-adjacent ranges; regenerate with tools/gen_printable_table.js.
constexpr CodePointRange kPrintableRanges[] = {
#include "shared/printable_table.inc"
};

constexpr bool isSortedAndDisjoint() {
  for (std::size_t i = 0; i < std::size(kPrintableRanges); ++i) {
    if (kPrintableRanges[i].first > kPrintableRanges[i].last) return false;
    if (i > 0 && kPrintableRanges[i - 1].last + 1 >= kPrintableRanges[i].first) return false;
  }
  return true;
}
static_assert(isSortedAndDisjoint(), "printable_table.inc must be sorted and merged");

}  // namespace

bool isPrintable(char32_t codePoint) {
  // Names are mostly ASCII; spare those the search.
  if (codePoint < 0x80) return codePoint >= 0x20 && codePoint < 0x7F;
  // The first range that starts after codePoint; the one before it is the only candidate.
  const auto* it =
      std::upper_bound(std::begin(kPrintableRanges), std::end(kPrintableRanges), codePoint,
                       [](char32_t cp, const CodePointRange& range) { return cp < range.first; });
  if (it == std::begin(kPrintableRanges)) return false;
  return codePoint <= std::prev(it)->last;
}

}  // namespace cyrfix
