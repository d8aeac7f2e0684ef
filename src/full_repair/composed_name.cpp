/*
 * Turns a UTF-8 name into its NFC code points. A name made only of inert characters is copied as
 * it stands; any other name goes through utf8proc. compose rewrites data_ and size_, which chars()
 * then exposes. data_ points into inline_ unless the name needs more than kInlineCodePoints, in
 * which case heap_ holds it.
 */
#include "full_repair/composed_name.h"

#include <utf8proc.h>

#include <type_traits>

#include "full_repair/code_pages.h"
#include "full_repair/script_guard.h"
#include "shared/utf8.h"

namespace cyrfix {

// data_ is handed to utf8proc as its own int32 type, so the two must match.
static_assert(std::is_same_v<utf8proc_int32_t, std::int32_t>);

bool isNfcInert(char32_t c) { return c < 0x0300 || isCyrillicLetter(c) || isReadAsCharacter(c); }

bool ComposedName::compose(std::string_view name) {
  // The characters as they are, while every one of them is inert.
  data_ = inline_.data();
  size_ = 0;
  bool inert = true;
  for (std::size_t at = 0; at < name.size() && inert;) {
    const DecodedChar d = decodeUtf8(name.substr(at));
    // A name of more than 512 inert characters, or a one-byte replacement character, falls through
    // to utf8proc.
    inert = size_ < kInlineCodePoints && isNfcInert(d.codePoint) &&
            !(d.codePoint == kReplacementCharacter && d.size == 1);
    if (inert) data_[size_++] = static_cast<std::int32_t>(d.codePoint);
    at += d.size;
  }
  if (inert) return true;

  constexpr utf8proc_option_t kCompose =
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto length = static_cast<utf8proc_ssize_t>(name.size());
  data_ = inline_.data();
  size_ = 0;
  // When the buffer is too small, utf8proc returns the count it needs, so the second call uses a
  // heap buffer of exactly that size.
  utf8proc_ssize_t count = utf8proc_decompose(
      bytes, length, data_, static_cast<utf8proc_ssize_t>(kInlineCodePoints), kCompose);
  if (count > static_cast<utf8proc_ssize_t>(kInlineCodePoints)) {
    heap_ = std::make_unique<std::int32_t[]>(static_cast<std::size_t>(count));
    data_ = heap_.get();
    count = utf8proc_decompose(bytes, length, data_, count, kCompose);
  }
  if (count < 0) return false;
  count = utf8proc_normalize_utf32(data_, count, kCompose);
  if (count < 0) return false;
  size_ = static_cast<std::size_t>(count);
  return true;
}

}  // namespace cyrfix
