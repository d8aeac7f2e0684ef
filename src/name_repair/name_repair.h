#pragma once
/// Name repair: the repaired form of one name. Cyrillic letters that arrived as decomposed
/// accented Latin letters (a base letter and a combining mark) become the Cyrillic letter of
/// the same byte in code page 866; eight combining marks are dropped wherever they stand; all
/// else is copied. Every examined character is traced as one line on the printer.

#include <array>
#include <string>
#include <string_view>

#include "shared/printer.h"

namespace cyrfix {

/// The eight combining marks that never reach a repaired name. Fixed when the program is
/// built, so it is complete before the first name is repaired and never changes.
extern const std::array<char32_t, 8> charsToSkip;

/// One row of the replacement table: a base letter, the mark right after it, and the letter
/// that the pair becomes.
struct Replacement {
  char32_t base;
  char32_t mark;
  char32_t replacement;
};

/// The 24 rows of the replacement table.
extern const std::array<Replacement, 24> charsToReplace;

/// The repaired form of `in` (a byte string, UTF-8 expected; any bytes are accepted). Writes
/// one trace line per examined character to `printer`.
std::string generateUpdatedFileName(std::string_view in, Printer& printer);

}  // namespace cyrfix
