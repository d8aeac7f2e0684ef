#include "full_repair/candidates.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "full_repair/composed_name.h"
#include "full_repair/garble_readings.h"
#include "shared/utf8.h"

namespace cyrfix {
namespace {

/// The longest name (in bytes, or in characters once composed) that is read through the paths
/// at all: twice the longest name the common file systems hold (255 bytes). Every byte that a
/// reading decodes gives at least one byte of the candidate, except a combining mark put back
/// onto its letter (two bytes of the reading for none of the candidate, after a letter of
/// two), so a longer name could give no candidate that the walk would take.
constexpr std::size_t kMaxReadBytes = 2 * 255;

constexpr std::size_t kReadAsCount = static_cast<std::size_t>(ReadAs::kCp1252) + 1;
constexpr std::string_view kReservedNames[] = {"main", "processedFiles_utf8.json"};

bool isAscii(std::string_view name) {
  return std::ranges::all_of(name, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The candidates being gathered into `out`, whose elements (and their strings' storage) are
/// reused from the caller's last call.
class Gathered {
 public:
  Gathered(std::string_view name, std::vector<Candidate>& out) : name_(name), out_(out) {}

  /// The next candidate's storage, emptied.
  Candidate& next() {
    if (count_ == out_.size()) out_.emplace_back();
    Candidate& c = out_[count_];
    c.name.clear();
    c.ambiguities.clear();
    return c;
  }

  /// Keeps the candidate that next() gave, made by `path`, unless the gate refuses it or it
  /// is the name itself; merges it into an earlier one with the same readings.
  void keep(GarblePath path) {
    Candidate& c = out_[count_];
    if (c.name == name_ || !isCandidateName(c.name)) return;
    for (std::size_t i = 0; i < count_; ++i) {
      if (out_[i].name == c.name && out_[i].ambiguities == c.ambiguities) {
        out_[i].paths.add(path);
        return;
      }
    }
    c.path = path;
    c.paths = PathSet(path);
    ++count_;
  }

  void finish() { out_.resize(count_); }

 private:
  std::string_view name_;
  std::vector<Candidate>& out_;
  std::size_t count_ = 0;
};

}  // namespace

void candidates(std::string_view name, PathSet allowed, std::vector<Candidate>& out) {
  Gathered gathered(name, out);
  if (isAscii(name)) {
    // The common case: nothing to convert, one pass.
    gathered.finish();
    return;
  }
  if (!isValidUtf8(name)) {
    if (name.size() <= kMaxReadBytes) {
      for (const GarblePathInfo& path : garblePaths()) {
        if (!allowed.contains(path.path)) continue;
        if (path.readAs != ReadAs::kRaw && path.readAs != ReadAs::kUnzip) continue;
        Candidate& c = gathered.next();
        const bool read = path.readAs == ReadAs::kRaw
                              ? readWrittenBytes(name, path.writtenIn, c.name)
                              : readUnzipped(name, path.writtenIn, c.name, c.ambiguities);
        if (read) gathered.keep(path.path);
      }
    }
    gathered.finish();
    return;
  }
  ComposedName composed;
  if (!composed.compose(name) || composed.chars().size() > kMaxReadBytes) {
    gathered.finish();
    return;
  }
  // Each code page read as is encoded once, when the first path through it needs it, and
  // shared by the paths that read it (three each for 437 and 1252, two for Mac OS Roman).
  enum class Encoded : std::uint8_t { kNotYet, kYes, kNo };
  std::array<Encoded, kReadAsCount> encoded{};
  std::array<std::array<char, kMaxReadBytes>, kReadAsCount> bytes;
  const std::size_t size = composed.chars().size();
  for (const GarblePathInfo& path : garblePaths()) {
    if (!allowed.contains(path.path)) continue;
    if (path.readAs == ReadAs::kRaw || path.readAs == ReadAs::kUnzip) continue;
    const auto page = static_cast<std::size_t>(path.readAs);
    if (encoded[page] == Encoded::kNotYet) {
      encoded[page] = encodeAs(composed.chars(), path.readAs, bytes[page].data()) ? Encoded::kYes
                                                                                  : Encoded::kNo;
    }
    if (encoded[page] == Encoded::kNo) continue;
    Candidate& c = gathered.next();
    if (readWrittenBytes(std::string_view(bytes[page].data(), size), path.writtenIn, c.name)) {
      gathered.keep(path.path);
    }
  }
  gathered.finish();
}

bool isCandidateName(std::string_view name) {
  // A candidate too long for a name is kept: the walk refuses it with that reason.
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos) return false;
  if (name.find('\0') != std::string_view::npos) return false;
  return std::ranges::find(kReservedNames, name) == std::end(kReservedNames);
}

void chooseReading(std::string& name, const Ambiguity& ambiguity, std::size_t choice) {
  char bytes[kMaxUtf8Length];
  const std::size_t size = encodeUtf8(ambiguity.choices[choice], bytes);
  name.replace(ambiguity.offset, size, bytes, size);
}

bool hasReading(const Candidate& candidate, std::string_view text) {
  if (text.size() != candidate.name.size()) return false;
  std::size_t at = 0;
  for (const Ambiguity& a : candidate.ambiguities) {
    if (text.substr(at, a.offset - at) !=
        std::string_view(candidate.name).substr(at, a.offset - at)) {
      return false;
    }
    const DecodedChar d = decodeUtf8(text.substr(a.offset));
    if (std::find(a.choices.begin(), a.choices.begin() + a.count, d.codePoint) ==
        a.choices.begin() + a.count) {
      return false;
    }
    at = a.offset + d.size;
  }
  return text.substr(at) == std::string_view(candidate.name).substr(at);
}

}  // namespace cyrfix
