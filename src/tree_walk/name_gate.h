#pragma once
/// The one gate every new name passes before the walk gives it to an entry, whatever made it:
/// a repair, an upgrade from a record, a "_" put in front in a clash. Lists come with the tree
/// (an archive can carry one written to mislead), so a name made from a record is checked like
/// any other: a "/" in it would move the entry out of its folder, a NUL would cut it short at
/// the system call.

#include <cstddef>
#include <string_view>

namespace cyrfix {

/// The longest name the walk gives, in bytes: the limit of the common file systems.
inline constexpr std::size_t kMaxNameBytes = 255;

enum class NameCheck {
  kAcceptable,
  kNotAName,  // empty, "." or "..", holds "/" or NUL, hidden, "main", the list's own name,
              // or not valid UTF-8
  kTooLong,   // longer than kMaxNameBytes
};

/// Whether the walk may give `name` to an entry: one plain name component (not empty, not "."
/// or "..", no "/" and no NUL), none of the names the walk itself passes over (a hidden name,
/// "main", the list's own name: an entry given one would be out of every later run's sight,
/// or overwritten by the list), valid UTF-8, and at most kMaxNameBytes long.
NameCheck checkNewName(std::string_view name);

/// The names the walk never touches: its own list file, "main", and hidden names (which
/// include the temporary files of an interrupted save).
bool isSkippedName(std::string_view name);

}  // namespace cyrfix
