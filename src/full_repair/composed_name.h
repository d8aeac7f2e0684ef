#pragma once
/// The canonical composition (NFC) of a name, as code points: the form in which the garble paths
/// look a name's characters up, since a Mac file system stores names decomposed ("e" and a
/// combining acute accent) while the code pages hold precomposed characters.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace cyrfix {

/// Whether `c` is a character that canonical composition leaves alone wherever it stands among
/// others of its kind: the characters below U+0300 (none of which is a combining mark, a
/// singleton or the second part of a composition), the Cyrillic letters and the characters of
/// the code pages that names are read back as (each its own NFC form, none a combining mark).
/// A name of these alone is its own NFC form, and is composed without utf8proc: most damaged
/// names are, and composition would otherwise cost more than reading them through every path.
bool isNfcInert(char32_t c);

class ComposedName {
 public:
  /// Composes `name`, which must be valid UTF-8. False when utf8proc refuses it (it does not
  /// for valid UTF-8; the check stays so that nothing rests on that alone).
  bool compose(std::string_view name);

  /// The composed characters of the last name composed.
  std::span<const std::int32_t> chars() const { return {data_, size_}; }

 private:
  /// Names are at most a few hundred bytes: composition works in a buffer inside the object
  /// (on the caller's stack), and only a longer name takes one from the heap.
  static constexpr std::size_t kInlineCodePoints = 512;
  std::array<std::int32_t, kInlineCodePoints> inline_;
  std::unique_ptr<std::int32_t[]> heap_;
  std::int32_t* data_ = inline_.data();
  std::size_t size_ = 0;
};

}  // namespace cyrfix
