#pragma once
/// For the tests: the damage itself, done the way the programs that cause it do it, so that a
/// test can garble a name through any path and ask whether the candidates bring it back. Each
/// step is the plain table lookup that Python's codecs make (the tables are generated from
/// them); the example table of candidates_test.cpp holds damaged names made by Python, and a
/// test checks that this garbler makes exactly those.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "full_repair/code_pages.h"
#include "full_repair/garble_paths.h"
#include "shared/utf8.h"

namespace cyrfix {

#include "full_repair/code_page_tables.inc"
#include "full_repair/unzip_table.inc"

namespace garble_test {

/// The upper half of the code page a name was read back as.
inline const std::array<char32_t, 128>& readAsTable(ReadAs page) {
  switch (page) {
    case ReadAs::kMacRoman:
      return kMacRomanUpperHalf;
    case ReadAs::kCp437:
      return kCp437UpperHalf;
    case ReadAs::kCp850:
      return kCp850UpperHalf;
    case ReadAs::kMacCyrillic:
      return kMacCyrillicUpperHalf;
    default:
      return kCp1252UpperHalf;
  }
}

/// `original` (UTF-8) written in the path's code page: nothing when a character is not in it.
inline std::optional<std::string> writeIn(std::string_view original, WrittenIn page) {
  if (page == WrittenIn::kUtf8) return std::string(original);
  std::string bytes;
  for (std::size_t at = 0; at < original.size();) {
    const DecodedChar d = decodeUtf8(original.substr(at));
    at += d.size;
    if (d.codePoint < 0x80) {
      bytes.push_back(static_cast<char>(d.codePoint));
      continue;
    }
    int found = -1;
    for (unsigned byte = 0x80; byte <= 0xFF && found < 0; ++byte) {
      if (decodeUpperByte(page, static_cast<unsigned char>(byte)) == d.codePoint) {
        found = static_cast<int>(byte);
      }
    }
    if (found < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(found));
  }
  return bytes;
}

/// `original` (UTF-8) garbled through `path`: the name as the damage leaves it on disk
/// (composed; a test decomposes it where a Mac would). Nothing when the original cannot be
/// written in the path's code page.
inline std::optional<std::string> garble(std::string_view original, GarblePath path) {
  const GarblePathInfo& info = garblePathInfo(path);
  std::optional<std::string> written = writeIn(original, info.writtenIn);
  if (!written) return std::nullopt;
  if (info.readAs == ReadAs::kRaw) return written;
  std::string out;
  for (char ch : *written) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (byte < 0x80) {
      out.push_back(ch);
    } else if (info.readAs == ReadAs::kUnzip) {
      const int image = kUnzipUpperHalf[byte - 0x80];
      if (image >= 0) out.push_back(static_cast<char>(image));
    } else {
      appendUtf8(out, readAsTable(info.readAs)[byte - 0x80]);
    }
  }
  return out;
}

}  // namespace garble_test
}  // namespace cyrfix
