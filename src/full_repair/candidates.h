#pragma once
/// The candidates of a name: what it would have been before each garble path damaged it. A
/// candidate only says that a path *can* explain the name; which candidate, if any, is the
/// name's repair is decided elsewhere (by the letters of the language and by the folder).
///
/// Which paths are tried:
///  - a name that is not valid UTF-8: the raw paths (its bytes decoded as 866, 1251, KOI8-R)
///    and the unzip paths (unzip's table undone, then decoded as 866, 1251 or UTF-8);
///  - a valid name with a character beyond ASCII: its canonical composition (NFC) encoded as
///    the code page it was read as, then decoded as the one it was written in;
///  - a name of ASCII alone has no candidate (one pass over its bytes, nothing else).
/// Every candidate passes the script guard (script_guard.h) and the gate of a name
/// (isCandidateName), and differs from the name; the others are dropped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "full_repair/garble_paths.h"

namespace cyrfix {

/// A letter that its path cannot pin down: unzip's table writes several bytes as one, so that
/// one byte of the name reads as any of several Cyrillic letters (utf8>unzip: "а б в г д й к"
/// all come out as 0xA6 after the image of 0xD0). The candidate's name holds choices[0]; every
/// choice is a Cyrillic letter of two bytes in UTF-8, so any choice can be written over it at
/// `offset` without moving the rest, and every choice passes the guard as the first does.
/// Choices are ordered by how often the letter occurs in Russian text, the commonest first:
/// a fixed order, not a decision.
struct Ambiguity {
  static constexpr std::size_t kMaxChoices = 12;
  std::uint16_t offset = 0;  // byte offset of the letter in Candidate::name
  std::uint8_t count = 0;    // choices in use, 2 or more
  std::array<char32_t, kMaxChoices> choices{};

  bool operator==(const Ambiguity&) const = default;
};

/// One candidate: a repaired name (valid UTF-8, NFC) and the paths that give it.
struct Candidate {
  std::string name;
  GarblePath path = GarblePath::kRaw866;  // the first path, in the order of GarblePath
  PathSet paths;                          // every allowed path that gives this name
  /// Empty but for the unzip paths, where unzip's table merged letters.
  std::vector<Ambiguity> ambiguities;
};

/// Replaces `out` with the candidates of `name` through the paths in `allowed`, in the order of
/// GarblePath. Paths that give the same name (and the same ambiguities) share one candidate,
/// which keeps the first path and lists every one in `paths`. The strings of `out` are reused
/// from call to call (as many as the last call gave): a caller that keeps one vector seldom
/// allocates.
void candidates(std::string_view name, PathSet allowed, std::vector<Candidate>& out);

/// The gate that every candidate passes: not empty, not hidden (no leading "."; "." and ".."
/// included), not "main" or "processedFiles_utf8.json", no "/" or NUL. Its length is left to
/// the walk, which keeps a name whose repair is too long with that reason.
bool isCandidateName(std::string_view name);

/// Writes choice `choice` of `ambiguity` into `name` (a candidate's name).
void chooseReading(std::string& name, const Ambiguity& ambiguity, std::size_t choice);

/// Whether `text` is one of the readings of `candidate`: its name with any choice at each
/// ambiguity.
bool hasReading(const Candidate& candidate, std::string_view text);

}  // namespace cyrfix
