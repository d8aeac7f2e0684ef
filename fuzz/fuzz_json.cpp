// Fuzzes the list's JSON reader and writer. The reader must never crash, whatever a damaged or
// hostile "processedFiles_utf8.json" holds; a list it accepts must survive being written and
// read back unchanged, since every run rewrites the lists it loads; and the writer must give
// back every list, whatever bytes its names hold, as the reader understands it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "processed_list/json.h"
#include "utf8_reference.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_json: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

/// A list accepted from any text holds only well-formed UTF-8: the reader replaces bad bytes.
void checkAccepted(const cyrfix::processedFilesList& list) {
  for (const auto& [key, value] : list) {
    if (!cyrfix::fuzz::refIsValid(key)) fail("accepted key is not UTF-8", key);
    if (!cyrfix::fuzz::refIsValid(value)) fail("accepted value is not UTF-8", value);
  }
  const std::string text = cyrfix::encodeProcessedFilesList(list);
  auto again = cyrfix::decodeProcessedFilesList(text);
  if (!again) fail("written list does not read back", again.error().message);
  if (*again != list) fail("written list reads back different", text);
  if (cyrfix::encodeProcessedFilesList(*again) != text) fail("second write differs", text);
}

/// An Error is one line: its message goes out as the walk's last line.
void checkRefused(const cyrfix::Error& err) {
  const std::string& m = err.message;
  if (m.empty()) fail("empty error message", m);
  if (m.find('\n') != std::string::npos || m.find('\r') != std::string::npos) {
    fail("error message spans lines", m);
  }
  const bool syntax = m == "unexpected end of JSON input" || m.starts_with("invalid character '");
  const bool mismatch = m.starts_with("cannot unmarshal ");
  if (!syntax && !mismatch) fail("unknown kind of error message", m);
}

/// The input read as names instead: pairs of NUL-separated byte strings. Writing them and
/// reading them back gives each name with its bad bytes replaced by U+FFFD, nothing else.
void checkWriterOnRawNames(std::string_view data) {
  cyrfix::processedFilesList list;
  std::size_t start = 0;
  std::string key;
  bool haveKey = false;
  for (std::size_t i = 0; i <= data.size(); ++i) {
    if (i < data.size() && data[i] != '\0') continue;
    std::string part(data.substr(start, i - start));
    start = i + 1;
    if (!haveKey) {
      key = std::move(part);
      haveKey = true;
      continue;
    }
    haveKey = false;
    list.insert_or_assign(key, std::move(part));
  }
  // Two different raw keys may sanitize to the same text: the written file then holds that key
  // twice, in the byte order of the raw keys, and the reader keeps the later one.
  cyrfix::processedFilesList expected;
  for (const auto& [k, v] : list) {
    expected.insert_or_assign(cyrfix::fuzz::refSanitize(k), cyrfix::fuzz::refSanitize(v));
  }
  const std::string text = cyrfix::encodeProcessedFilesList(list);
  for (unsigned char c : text) {
    // The writer escapes every control character and every bad byte.
    if (c < 0x20) fail("raw control byte in written list", text);
  }
  if (!cyrfix::fuzz::refIsValid(text)) fail("written list is not UTF-8", text);
  auto back = cyrfix::decodeProcessedFilesList(text);
  if (!back) fail("written list does not read back", back.error().message);
  if (*back != expected) fail("written names read back different", text);

  // cyrfix-full's form: every value comes back byte for byte; keys as above.
  cyrfix::processedFilesList expectedKept;
  for (const auto& [k, v] : list) expectedKept.insert_or_assign(cyrfix::fuzz::refSanitize(k), v);
  const std::string kept = cyrfix::encodeProcessedFilesList(list, cyrfix::RawBytes::kKeptInValues);
  if (!cyrfix::fuzz::refIsValid(kept)) fail("written list (raw bytes kept) is not UTF-8", kept);
  auto keptBack = cyrfix::decodeProcessedFilesList(kept, cyrfix::RawBytes::kKeptInValues);
  if (!keptBack) fail("written list (raw bytes kept) does not read back", kept);
  if (*keptBack != expectedKept) fail("raw values read back different", kept);
}

/// An input that begins with 0xFF stands for a long text: the rest repeated up to the size the
/// second byte asks for (up to about 4 MiB), so that the fuzzer reaches deep nesting and huge
/// lists without huge inputs. The run's -malloc_limit_mb and -rss_limit_mb then hold the reader
/// to memory in proportion to the text.
std::string amplify(std::string_view data) {
  const std::size_t want = (static_cast<unsigned char>(data[1]) + 1) * std::size_t{16 * 1024};
  const std::string_view unit = data.substr(2);
  std::string text;
  text.reserve(want + unit.size());
  while (text.size() < want) text += unit;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view data(reinterpret_cast<const char*>(bytes), size);
  if (size > 2 && bytes[0] == 0xFF) {
    const std::string text = amplify(data);
    auto list = cyrfix::decodeProcessedFilesList(text);
    if (list) {
      checkAccepted(*list);
    } else {
      checkRefused(list.error());
    }
    return 0;
  }
  auto list = cyrfix::decodeProcessedFilesList(data);
  if (list) {
    checkAccepted(*list);
  } else {
    checkRefused(list.error());
  }
  checkWriterOnRawNames(data);
  return 0;
}
