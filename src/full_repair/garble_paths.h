#pragma once
/// The ways a Cyrillic name arrives garbled, each named "X>Y": written in code page X, read
/// back as Y. A "raw-X" path is a name whose bytes were copied through as they were written,
/// so that the name on disk is no UTF-8 at all. The names are what cyrfix-full shows in its
/// output and accepts after --from.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace cyrfix {

/// Every path, most common first (the order in which candidates are made and listed).
enum class GarblePath : std::uint8_t {
  kRaw866,
  kRaw1251,
  kRawKoi8r,
  k866Unzip,
  k1251Unzip,
  kUtf8Unzip,
  k866Cp437,
  k1251Cp437,
  kUtf8Cp437,
  k1251MacCyrillic,
  k866MacRoman,
  k866Cp850,
  k1251Cp1252,
  kKoi8rCp1252,
  kUtf8Cp1252,
  kUtf8MacRoman,
};
inline constexpr std::size_t kGarblePathCount = 16;

/// The code page a name was written in.
enum class WrittenIn : std::uint8_t { kCp866, kCp1251, kKoi8r, kUtf8 };

/// What was made of the written bytes: copied through (raw), unzip's table for archives made
/// by MS-DOS, or the bytes read back as the characters of a code page.
enum class ReadAs : std::uint8_t { kRaw, kUnzip, kMacRoman, kCp437, kCp850, kMacCyrillic, kCp1252 };

/// One path as cyrfix-full documents it.
struct GarblePathInfo {
  GarblePath path;
  std::string_view name;         // "866>mac", "raw-1251", ...
  std::string_view description;  // one line for --list-paths
  WrittenIn writtenIn;
  ReadAs readAs;
};

/// Every path in the order of GarblePath.
std::span<const GarblePathInfo> garblePaths();

/// The entry of one path.
const GarblePathInfo& garblePathInfo(GarblePath path);

/// The name of one path ("utf8>1252").
inline std::string_view garblePathName(GarblePath path) { return garblePathInfo(path).name; }

/// The path of a name as garblePathName writes it, exactly (for --from); nothing for any other
/// text.
std::optional<GarblePath> parseGarblePath(std::string_view name);

/// A set of paths: those that --from allows, or those that give one candidate.
class PathSet {
 public:
  constexpr PathSet() = default;
  constexpr explicit PathSet(GarblePath path) : bits_(bit(path)) {}

  /// Every path.
  static constexpr PathSet all() {
    PathSet set;
    set.bits_ = (std::uint32_t{1} << kGarblePathCount) - 1;
    return set;
  }

  constexpr bool contains(GarblePath path) const { return (bits_ & bit(path)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr void add(GarblePath path) { bits_ |= bit(path); }
  constexpr PathSet operator|(PathSet other) const { return fromBits(bits_ | other.bits_); }
  constexpr PathSet operator&(PathSet other) const { return fromBits(bits_ & other.bits_); }
  constexpr bool operator==(const PathSet&) const = default;

  /// How many paths the set holds.
  constexpr std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }

 private:
  static constexpr std::uint32_t bit(GarblePath path) {
    return std::uint32_t{1} << static_cast<unsigned>(path);
  }
  static constexpr PathSet fromBits(std::uint32_t bits) {
    PathSet set;
    set.bits_ = bits;
    return set;
  }
  std::uint32_t bits_ = 0;
};

}  // namespace cyrfix
