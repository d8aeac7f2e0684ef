#include "full_repair/garble_readings.h"

#include <algorithm>
#include <array>
#include <cstddef>

#include "full_repair/code_pages.h"
#include "full_repair/script_guard.h"
#include "full_repair/unzip_table.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

/// The letters of Russian and Ukrainian by how often they occur in running text, commonest
/// first, then the letters of the other Cyrillic alphabets: the order of an ambiguity's
/// choices, so that a reader who takes the first choice takes the likeliest letter.
constexpr std::u32string_view kLetterOrder = U"оеаинтсрвлкмдпуяызьбгчйхжшюцщэфъёіїєґўјљњћџђѓќѕѐѝ";

/// The lower-case form of a Cyrillic letter (isCyrillicLetter).
constexpr char32_t lowerCyrillic(char32_t c) {
  if (c >= 0x0400 && c <= 0x040F) return c + 0x50;
  if (c >= 0x0410 && c <= 0x042F) return c + 0x20;
  if (c == 0x0490) return 0x0491;
  return c;
}

/// The sort key of a letter among an ambiguity's choices: its place in kLetterOrder, the
/// lower-case letter before its capital.
constexpr std::size_t letterRank(char32_t c) {
  const char32_t lower = lowerCyrillic(c);
  const std::size_t at = kLetterOrder.find(lower);
  const std::size_t place = at == std::u32string_view::npos ? kLetterOrder.size() : at;
  return place * 2 + (lower != c ? 1 : 0);
}

/// The letter that a Cyrillic letter and a combining mark after it compose to (NFC), or 0.
/// A name written on a Mac holds "й", "ё", "ї", "ў" decomposed; in UTF-8 paths the mark comes
/// out of the damage as a character of its own and is put back onto its letter.
constexpr char32_t composeCyrillic(char32_t base, char32_t mark) {
  struct Composition {
    char32_t base;
    char32_t mark;
    char32_t composed;
  };
  constexpr Composition kCompositions[] = {
      {U'и', 0x0306, U'й'}, {U'И', 0x0306, U'Й'}, {U'у', 0x0306, U'ў'}, {U'У', 0x0306, U'Ў'},
      {U'е', 0x0308, U'ё'}, {U'Е', 0x0308, U'Ё'}, {U'і', 0x0308, U'ї'}, {U'І', 0x0308, U'Ї'},
      {U'г', 0x0301, U'ѓ'}, {U'Г', 0x0301, U'Ѓ'}, {U'к', 0x0301, U'ќ'}, {U'К', 0x0301, U'Ќ'},
      {U'е', 0x0300, U'ѐ'}, {U'Е', 0x0300, U'Ѐ'}, {U'и', 0x0300, U'ѝ'}, {U'И', 0x0300, U'Ѝ'},
  };
  // Nearly every character is no mark: answer it without the search.
  if (mark < 0x0300 || mark > 0x0308) return 0;
  for (const Composition& c : kCompositions) {
    if (c.base == base && c.mark == mark) return c.composed;
  }
  return 0;
}

/// The repaired name as it is built: characters are appended and fed to the guard.
class Reader {
 public:
  Reader(std::string& out, std::vector<Ambiguity>* ambiguities)
      : out_(out), ambiguities_(ambiguities) {}

  /// A character that the path leaves as it is.
  bool ascii(char c) {
    out_.push_back(c);
    last_ = 0;
    return guard_.add(static_cast<unsigned char>(c), false);
  }

  /// Whether `c` may be a converted character here: a character the guard takes, or a mark
  /// that composes with the letter before it.
  bool canTake(char32_t c) const { return isRepairCharacter(c) || composeCyrillic(last_, c); }

  /// A character that the path made from the damaged part.
  bool converted(char32_t c) {
    if (char32_t composed = composeCyrillic(last_, c); composed != 0) {
      // Both are Cyrillic letters of two bytes: the guard has seen a letter there already.
      out_.resize(lastAt_);
      appendUtf8(out_, composed);
      last_ = 0;
      return true;
    }
    lastAt_ = out_.size();
    last_ = c;
    appendUtf8(out_, c);
    return guard_.add(c, true);
  }

  /// A damaged character that reads as any of `choices` (rule of choice: see addChoices).
  bool choices(std::span<char32_t> readings) {
    std::ranges::sort(readings, {}, letterRank);
    Ambiguity a;
    a.offset = static_cast<std::uint16_t>(out_.size());
    a.count = static_cast<std::uint8_t>(readings.size());
    std::ranges::copy(readings, a.choices.begin());
    if (!converted(readings[0])) return false;
    last_ = 0;  // a mark after it would compose with one choice only
    if (ambiguities_ == nullptr || out_.size() > 0xFFFF) return false;
    ambiguities_->push_back(a);
    return true;
  }

  bool passes() const { return guard_.passes(); }

 private:
  std::string& out_;
  std::vector<Ambiguity>* ambiguities_;
  ScriptGuard guard_;
  char32_t last_ = 0;  // the last converted character, while a mark may still compose with it
  std::size_t lastAt_ = 0;
};

/// Adds one damaged character that reads as any of `readings` (distinct): those the guard
/// could not take are dropped; one left is the character; several Cyrillic letters are an
/// ambiguity; where letters and other characters remain, the letters (unzip's 0xA6 is "№" or
/// one of eight letters for code page 1251: a letter is by far the likelier). Several
/// characters that are no letters ("‘" or "’"), or none at all, refuse the name.
bool addChoices(Reader& reader, std::span<char32_t> readings) {
  std::size_t kept = 0;
  for (char32_t c : readings) {
    if (reader.canTake(c)) readings[kept++] = c;
  }
  if (kept == 0) return false;
  if (kept == 1) return reader.converted(readings[0]);
  const auto letters =
      std::partition(readings.begin(), readings.begin() + static_cast<std::ptrdiff_t>(kept),
                     isCyrillicLetter) -
      readings.begin();
  if (letters == 0) return false;
  if (letters == 1) return reader.converted(readings[0]);
  return reader.choices(readings.first(static_cast<std::size_t>(letters)));
}

/// The number of bytes of a UTF-8 sequence that begins with `lead`, or 0 when it begins none.
constexpr std::size_t sequenceLength(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

constexpr bool isContinuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

/// The byte that unzip drops.
constexpr std::uint8_t kDroppedByte = 0x98;

/// Every reading of the UTF-8 character whose image begins at name[at]: each upper byte that
/// unzip writes as name[at] and begins a sequence, with each continuation byte that it writes
/// as the bytes that follow. Where a two-byte sequence's second image is missing (the end of
/// the name, or a byte that no continuation byte becomes), the second byte was 0x98, which
/// unzip drops. Gives the readings that `reader` can take and the bytes they span (0: none, or
/// readings of different lengths, which no table of unzip's gives for a letter).
std::size_t unzipUtf8Readings(std::string_view name, std::size_t at, const Reader& reader,
                              std::array<char32_t, 16>& readings, std::size_t& count) {
  count = 0;
  std::size_t spans = 0;
  bool consistent = true;
  auto take = [&](char32_t c, std::size_t span) {
    if (!reader.canTake(c)) return;
    if (std::ranges::find(readings.begin(), readings.begin() + count, c) !=
        readings.begin() + count) {
      return;
    }
    if (count == readings.size()) return;
    if (spans != 0 && spans != span) consistent = false;
    spans = span;
    readings[count++] = c;
  };
  for (std::uint8_t lead : unzipSources(static_cast<std::uint8_t>(name[at]))) {
    const std::size_t length = sequenceLength(lead);
    if (length == 0) continue;
    // The continuation bytes each following image may stand for.
    std::array<std::array<std::uint8_t, 12>, 3> options{};
    std::array<std::size_t, 3> optionCount{};
    std::size_t found = 0;
    for (; found + 1 < length && at + 1 + found < name.size(); ++found) {
      std::size_t n = 0;
      for (std::uint8_t b : unzipSources(static_cast<std::uint8_t>(name[at + 1 + found]))) {
        if (isContinuation(b)) options[found][n++] = b;
      }
      if (n == 0) break;
      optionCount[found] = n;
    }
    if (found + 1 < length) {
      if (length == 2 && found == 0) {
        const char bytes[2] = {static_cast<char>(lead), static_cast<char>(kDroppedByte)};
        take(decodeUtf8(std::string_view(bytes, 2)).codePoint, 1);
      }
      continue;
    }
    // Every combination of the continuation bytes, as an odometer.
    std::array<std::size_t, 3> pick{};
    while (true) {
      char bytes[4] = {static_cast<char>(lead)};
      for (std::size_t k = 0; k + 1 < length; ++k) {
        bytes[k + 1] = static_cast<char>(options[k][pick[k]]);
      }
      const DecodedChar d = decodeUtf8(std::string_view(bytes, length));
      if (d.size == length) take(d.codePoint, length);
      std::size_t k = 0;
      while (k + 1 < length && ++pick[k] == optionCount[k]) pick[k++] = 0;
      if (k + 1 == length) break;
    }
  }
  return consistent ? spans : 0;
}

bool readUnzipUtf8(std::string_view name, Reader& reader) {
  std::array<char32_t, 16> readings;
  for (std::size_t at = 0; at < name.size();) {
    std::size_t count = 0;
    const std::size_t span = unzipUtf8Readings(name, at, reader, readings, count);
    if (count != 0 && span != 0) {
      if (!addChoices(reader, std::span(readings.data(), count))) return false;
      at += span;
    } else if (static_cast<unsigned char>(name[at]) < 0x80) {
      // An ASCII byte that begins no character the guard takes is itself ("+" is also what
      // box drawing becomes, but box drawing is no part of a name worth repairing).
      if (!reader.ascii(name[at])) return false;
      ++at;
    } else {
      return false;
    }
  }
  return reader.passes();
}

}  // namespace

bool encodeAs(std::span<const std::int32_t> chars, ReadAs page, char* bytes) {
  for (std::int32_t value : chars) {
    const auto c = static_cast<char32_t>(value);
    if (c < 0x80) {
      *bytes++ = static_cast<char>(c);
      continue;
    }
    const int byte = encodeUpperChar(page, c);
    if (byte < 0) return false;
    *bytes++ = static_cast<char>(byte);
  }
  return true;
}

bool readWrittenBytes(std::string_view bytes, WrittenIn page, std::string& out) {
  Reader reader(out, nullptr);
  if (page != WrittenIn::kUtf8) {
    for (char ch : bytes) {
      const auto byte = static_cast<std::uint8_t>(ch);
      if (byte < 0x80) {
        if (!reader.ascii(ch)) return false;
        continue;
      }
      const char32_t decoded = decodeUpperByte(page, byte);
      if (decoded == 0 || !reader.converted(decoded)) return false;
    }
    return reader.passes();
  }
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      if (!reader.ascii(bytes[at++])) return false;
      continue;
    }
    const DecodedChar d = decodeUtf8(bytes.substr(at));
    if (d.size == 1 || !reader.canTake(d.codePoint) || !reader.converted(d.codePoint)) {
      return false;  // a byte that begins no character, or a character the guard refuses
    }
    at += d.size;
  }
  return reader.passes();
}

bool readUnzipped(std::string_view name, WrittenIn page, std::string& out,
                  std::vector<Ambiguity>& ambiguities) {
  Reader reader(out, &ambiguities);
  if (page == WrittenIn::kUtf8) return readUnzipUtf8(name, reader);
  for (char ch : name) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (byte < 0x80) {
      if (!reader.ascii(ch)) return false;
      continue;
    }
    // unzip's table undone: every byte that it writes as this one, decoded.
    std::array<char32_t, 16> readings;
    std::size_t count = 0;
    for (std::uint8_t source : unzipSources(byte)) {
      if (char32_t decoded = decodeUpperByte(page, source); decoded != 0) {
        readings[count++] = decoded;
      }
    }
    if (!addChoices(reader, std::span(readings.data(), count))) return false;
  }
  return reader.passes();
}

}  // namespace cyrfix
