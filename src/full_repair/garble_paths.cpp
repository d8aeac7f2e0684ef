/*
 * Holds one constant table of the garble paths and answers lookups over it. Each row gives the
 * enum value, the name shown in output and accepted after --from, a one-line description, the code
 * page written and how it was read back. Rows sit in enum order, so garblePathInfo reaches a row
 * by the enum's numeric value, and garblePaths hands out the whole table as a span.
 * parseGarblePath goes the other way, from name to path. A compile-time check keeps table order
 * and enum order in step.
 */
#include "full_repair/garble_paths.h"

#include <algorithm>
#include <array>

namespace cyrfix {
namespace {

using enum GarblePath;

// Sized by kGarblePathCount. Any row left out would be value-initialized with path kRaw866, and
// the check below then fails the build.
constexpr std::array<GarblePathInfo, kGarblePathCount> kPaths = {{
    {kRaw866, "raw-866", "bytes of code page 866, copied through (7z, bsdtar, GNU tar, tarfile)",
     WrittenIn::kCp866, ReadAs::kRaw},
    {kRaw1251, "raw-1251", "bytes of code page 1251, copied through", WrittenIn::kCp1251,
     ReadAs::kRaw},
    {kRawKoi8r, "raw-koi8r", "bytes of KOI8-R, copied through", WrittenIn::kKoi8r, ReadAs::kRaw},
    {k866Unzip, "866>unzip", "code page 866 through unzip's table for archives made by MS-DOS",
     WrittenIn::kCp866, ReadAs::kUnzip},
    {k1251Unzip, "1251>unzip", "code page 1251 through unzip's table for archives made by MS-DOS",
     WrittenIn::kCp1251, ReadAs::kUnzip},
    {kUtf8Unzip, "utf8>unzip",
     "UTF-8 through unzip's table for archives made by MS-DOS, UTF-8 flag or not", WrittenIn::kUtf8,
     ReadAs::kUnzip},
    {k866Cp437, "866>437", "code page 866 read as code page 437 (zipfile, the zip default)",
     WrittenIn::kCp866, ReadAs::kCp437},
    {k1251Cp437, "1251>437", "code page 1251 read as code page 437", WrittenIn::kCp1251,
     ReadAs::kCp437},
    {kUtf8Cp437, "utf8>437", "UTF-8 read as code page 437", WrittenIn::kUtf8, ReadAs::kCp437},
    {k1251MacCyrillic, "1251>maccyr", "code page 1251 read as Mac Cyrillic (a wrong guess)",
     WrittenIn::kCp1251, ReadAs::kMacCyrillic},
    {k866MacRoman, "866>mac", "code page 866 read as Mac OS Roman (old macOS unpackers)",
     WrittenIn::kCp866, ReadAs::kMacRoman},
    {k866Cp850, "866>850", "code page 866 read as code page 850", WrittenIn::kCp866,
     ReadAs::kCp850},
    {k1251Cp1252, "1251>1252", "code page 1251 read as Windows-1252 or Latin-1 (mail, web)",
     WrittenIn::kCp1251, ReadAs::kCp1252},
    {kKoi8rCp1252, "koi8r>1252", "KOI8-R read as Windows-1252 or Latin-1 (mail, web)",
     WrittenIn::kKoi8r, ReadAs::kCp1252},
    {kUtf8Cp1252, "utf8>1252", "UTF-8 read as Windows-1252 or Latin-1 (double encoding)",
     WrittenIn::kUtf8, ReadAs::kCp1252},
    {kUtf8MacRoman, "utf8>mac", "UTF-8 read as Mac OS Roman (double encoding)", WrittenIn::kUtf8,
     ReadAs::kMacRoman},
}};

// The table is indexed by the enum: each entry must sit at its own value.
static_assert(std::ranges::all_of(kPaths, [](const GarblePathInfo& info) {
  // Compares addresses, not values: row k passes only if its own path converts to k, so a swapped
  // pair or a repeated path stops compilation.
  return &kPaths[static_cast<std::size_t>(info.path)] == &info;
}));

}  // namespace

std::span<const GarblePathInfo> garblePaths() { return kPaths; }

const GarblePathInfo& garblePathInfo(GarblePath path) {
  // Indexes by the enum's value, which the check above makes the matching row; k866MacRoman has
  // value 10, giving the "866>mac" row.
  return kPaths[static_cast<std::size_t>(path)];
}

std::optional<GarblePath> parseGarblePath(std::string_view name) {
  // An exact, case-sensitive comparison of the whole text, so "866>MAC" or a name with surrounding
  // spaces finds no row and gives nothing.
  for (const GarblePathInfo& info : kPaths) {
    if (info.name == name) return info.path;
  }
  return std::nullopt;
}

}  // namespace cyrfix
