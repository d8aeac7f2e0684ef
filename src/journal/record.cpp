/*
 * Turns journal lines into Header, Record and End values and back. Encoders join fields with
 * single blanks, escaping byte strings with escapeField. Decoders split a line on blanks and read
 * each field through Fields, which checks the field's shape and keeps only the first complaint as
 * the line's error. Each decoder checks the field count before it indexes, so a short line cannot
 * be read past its end. Times are checked by encoding them again: only the exact text journalTime
 * would write is accepted.
 */
#include "journal/record.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <vector>

namespace cyrfix::journal {
namespace {

// Indexed by a nibble. These are upper-case digits, and unescapeField accepts only upper-case, so
// escaped text always reads back.
constexpr char kHex[] = "0123456789ABCDEF";

// The words that begin each kind of line.
constexpr std::string_view kRenameWord = "rename";
constexpr std::string_view kSameWord = "same";
constexpr std::string_view kRemoveDirWord = "rmdir";
constexpr std::string_view kRemoveFileWord = "unlink";
constexpr std::string_view kSaveWord = "save";
constexpr std::string_view kMakeDirWord = "mkdir";
constexpr std::string_view kFinishedWord = "finished";
constexpr std::string_view kStoppedWord = "stopped";

// A folder path from the start folder: the start folder itself is ".", which no other folder's
// path can be (names are never "."), so that no field is ever empty.
std::string folderField(std::string_view dir) { return dir.empty() ? "." : escapeField(dir); }

// An optional byte string: "-" for none, else "=" and the bytes (so "=" alone is no bytes).
std::string optionalField(const std::optional<std::string>& bytes) {
  // Keeps a missing value ("-") apart from an empty one ("="). decodeRecord relies on this
  // difference for INTO and BEFORE.
  if (!bytes) return "-";
  // Appended rather than "=" + ...: g++ 12 at -O3 warns wrongly (-Wrestrict) on the prepend.
  std::string field = "=";
  field += escapeField(*bytes);
  return field;
}

std::string identityField(const Identity& id) {
  return std::to_string(id.device) + ":" + std::to_string(id.inode);
}

// Octal with a leading "0", e.g. 0750 gives "750" and then "0750", and 0 gives "00". Sixteen chars
// hold any 32-bit value in octal (at most 11 digits). Field::mode reads the leading zero back as
// part of the octal number.
std::string modeField(std::uint32_t mode) {
  char text[16];
  auto [end, ec] = std::to_chars(text, text + sizeof text, mode, 8);
  (void)ec;
  std::string field = "0";
  field.append(text, end);
  return field;
}

// Splits on every single blank, so two blanks in a row or a trailing blank yield an empty field.
// An empty line still yields one field, which is why word(0) can be read before any count check.
std::vector<std::string_view> split(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    out.push_back(line.substr(start, blank - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

Error bad(std::string_view what) { return Error{std::string(what)}; }

template <class T>
std::optional<T> number(std::string_view text, int base = 10) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The whole text must be consumed. "12x", "" and "+1" all give nothing. For unsigned types a "-"
  // is also rejected.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// Reads the fields of one line in order, each as what it must be; the first misfit is kept
/// as the line's error.
class Fields {
 public:
  explicit Fields(std::string_view line) : fields_(split(line)) {}

  // Must pass before word, bytes and the other readers are used. They index fields_ without any
  // bounds check.
  bool count(std::size_t n) {
    if (fields_.size() != n) fail("wrong number of fields");
    return ok();
  }
  std::string_view word(std::size_t i) const { return fields_[i]; }
  std::string bytes(std::size_t i) {
    Result<std::string> out = unescapeField(fields_[i]);
    if (!out) {
      fail(out.error().message);
      return {};
    }
    // An unescaped name may not be empty. The start folder is spelled "." and read by folder(),
    // never as an empty field.
    if (out->empty()) fail("an empty name");
    return std::move(*out);
  }
  std::string folder(std::size_t i) { return fields_[i] == "." ? std::string() : bytes(i); }
  // "=" alone gives a present but empty string. A bad escape records the error and yields "", so
  // the caller can go on reading.
  std::optional<std::string> optional(std::size_t i) {
    if (fields_[i] == "-") return std::nullopt;
    if (!fields_[i].starts_with('=')) {
      fail("a field that is neither \"-\" nor \"=...\"");
      return std::nullopt;
    }
    Result<std::string> out = unescapeField(fields_[i].substr(1));
    if (!out) fail(out.error().message);
    return out ? std::move(*out) : std::string();
  }
  std::string required(std::size_t i) {
    // Rejects "-" first, so a required field gives that message. optional() then adds nothing,
    // because only the first error is kept.
    if (!fields_[i].starts_with('=')) fail("a field that does not begin with \"=\"");
    std::optional<std::string> out = optional(i);
    return out ? std::move(*out) : std::string();
  }
  // A missing colon leaves inode empty. Either part failing yields 0 for that part, and only the
  // error marks the line as bad.
  Identity identity(std::size_t i) {
    const std::string_view f = fields_[i];
    const std::size_t colon = f.find(':');
    auto device = number<std::uint64_t>(f.substr(0, colon));
    auto inode =
        colon == std::string_view::npos ? std::nullopt : number<std::uint64_t>(f.substr(colon + 1));
    if (!device || !inode) fail("a device and inode that are not DEV:INO");
    return Identity{device.value_or(0), inode.value_or(0)};
  }
  std::uint32_t mode(std::size_t i) {
    auto value = number<std::uint32_t>(fields_[i], 8);
    if (!value) fail("a mode that is not octal");
    return value.value_or(0);
  }
  /// The value of the field "KEY=VALUE" at `i`, whose key must be `key`.
  std::string_view value(std::size_t i, std::string_view key) {
    const std::string_view f = fields_[i];
    // For key "time", "time=X" gives "X". "timer=X" fails because byte 4 is 'r', not '='. On
    // failure the empty view that follows may make later parses complain too, but those complaints
    // are dropped.
    if (!f.starts_with(key) || f.size() == key.size() || f[key.size()] != '=') {
      fail(std::string("no ") + std::string(key) + "= where it belongs");
      return {};
    }
    return f.substr(key.size() + 1);
  }

  void fail(std::string why) {
    if (!error_) error_ = std::move(why);
  }
  bool ok() const { return !error_; }
  Error error() const { return Error{*error_}; }

 private:
  std::vector<std::string_view> fields_;
  std::optional<std::string> error_;
};

}  // namespace

std::string escapeField(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Blank, line feed, NUL and every other byte up to 0x20 are escaped, along with DEL and '%'.
    // For example "a b" becomes "a%20b". Bytes 0x80 and above pass through raw.
    if (byte <= 0x20 || byte == 0x7F || c == '%') {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<std::string> unescapeField(std::string_view field) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto byte = static_cast<unsigned char>(field[i]);
    // escapeField never leaves such bytes raw, so finding one means the line was not written by
    // it.
    if (byte <= 0x20 || byte == 0x7F) return unexpected(bad("a raw blank or control byte"));
    if (field[i] != '%') {
      out.push_back(field[i]);
      continue;
    }
    // Needs two digits after the '%'. For "%4" at the end, high is -1 and the field is refused.
    // Lower-case hex is refused too.
    const int high = i + 2 < field.size() ? hex(field[i + 1]) : -1;
    const int low = i + 2 < field.size() ? hex(field[i + 2]) : -1;
    if (high < 0 || low < 0) return unexpected(bad("a \"%\" not followed by two hex digits"));
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::string encodeHeader(const Header& h) {
  std::string line(kMagic);
  line.append(" ").append(std::to_string(kFormatVersion));
  line.append(" time=").append(escapeField(h.time));
  line.append(" pid=").append(std::to_string(h.pid));
  line.append(" start=").append(identityField(h.start));
  line.append(" program=").append(escapeField(h.program));
  line.append(" path=").append(escapeField(h.startPath));
  return line;
}

Result<Header> decodeHeader(std::string_view line) {
  Fields f(line);
  // The magic word is checked before the count, so a file that is not a journal gets that message
  // rather than a field-count complaint.
  if (f.word(0) != kMagic) return unexpected(bad("not a journal of cyrfix-full"));
  if (!f.count(7)) return unexpected(f.error());
  // The version is compared as text, so "01" is refused even though it equals 1 as a number.
  if (f.word(1) != std::to_string(kFormatVersion)) {
    return unexpected(
        bad("a journal of format " + std::string(f.word(1)) + ", which this version cannot read"));
  }
  Header h;
  h.time = f.value(2, "time");
  if (!parseJournalTime(h.time)) f.fail("a time that is not a journal time");
  auto pid = number<std::int64_t>(f.value(3, "pid"));
  if (!pid) f.fail("a pid that is not a number");
  h.pid = pid.value_or(0);
  // The start value holds no blanks, so this nested Fields sees one field and parses it as
  // DEV:INO. Its error is copied into the outer one.
  Fields start(f.value(4, "start"));
  h.start = start.identity(0);
  if (!start.ok()) f.fail(start.error().message);
  Result<std::string> program = unescapeField(f.value(5, "program"));
  if (!program) f.fail(program.error().message);
  // The program may be empty. Unlike path, it is not read through bytes(), which refuses empty
  // strings.
  h.program = program ? *program : "";
  Fields path(f.value(6, "path"));
  h.startPath = path.bytes(0);
  if (!path.ok()) f.fail(path.error().message);
  if (!f.ok()) return unexpected(f.error());
  return h;
}

// The field counts, word included, are 6, 5, 6, 6, 6 and 4. They must match the count calls in
// decodeRecord.
std::string encodeRecord(const Record& r) {
  std::string line;
  auto add = [&](std::string_view field) { line.append(" ").append(field); };
  switch (r.kind) {
    case Record::Kind::kRename:
      line.assign(kRenameWord);
      add(folderField(r.dir));
      add(escapeField(r.name));
      add(folderField(r.toDir));
      add(escapeField(r.toName));
      add(identityField(r.entry));
      break;
    case Record::Kind::kSameEntry:
      line.assign(kSameWord);
      add(folderField(r.dir));
      add(escapeField(r.name));
      add(escapeField(r.toName));
      add(identityField(r.entry));
      break;
    case Record::Kind::kRemoveDir:
      line.assign(kRemoveDirWord);
      add(folderField(r.dir));
      add(escapeField(r.name));
      add(identityField(r.entry));
      add(modeField(r.mode));
      add(optionalField(r.into));
      break;
    case Record::Kind::kRemoveFile:
      line.assign(kRemoveFileWord);
      add(folderField(r.dir));
      add(escapeField(r.name));
      add(identityField(r.entry));
      add(modeField(r.mode));
      add(optionalField(r.content));
      break;
    case Record::Kind::kSave:
      line.assign(kSaveWord);
      add(folderField(r.dir));
      add(escapeField(r.name));
      add(identityField(r.entry));
      add(optionalField(r.before));
      add(optionalField(r.content));
      break;
    case Record::Kind::kMakeDir:
      line.assign(kMakeDirWord);
      add(folderField(r.dir));
      add(escapeField(r.name));
      add(modeField(r.mode));
      break;
  }
  return line;
}

Result<Record> decodeRecord(std::string_view line) {
  Fields f(line);
  Record r;
  const std::string_view word = f.word(0);
  if (word == kRenameWord) {
    if (!f.count(6)) return unexpected(f.error());
    r.kind = Record::Kind::kRename;
    r.dir = f.folder(1);
    r.name = f.bytes(2);
    r.toDir = f.folder(3);
    r.toName = f.bytes(4);
    r.entry = f.identity(5);
  } else if (word == kSameWord) {
    if (!f.count(5)) return unexpected(f.error());
    r.kind = Record::Kind::kSameEntry;
    r.dir = f.folder(1);
    r.name = f.bytes(2);
    r.toName = f.bytes(3);
    r.entry = f.identity(4);
  } else if (word == kRemoveDirWord) {
    if (!f.count(6)) return unexpected(f.error());
    r.kind = Record::Kind::kRemoveDir;
    r.dir = f.folder(1);
    r.name = f.bytes(2);
    r.entry = f.identity(3);
    r.mode = f.mode(4);
    r.into = f.optional(5);
    // optional() accepts "=", but a folder that took a merge's entries must have a name.
    if (r.into && r.into->empty()) f.fail("an empty name");
  } else if (word == kRemoveFileWord) {
    if (!f.count(6)) return unexpected(f.error());
    r.kind = Record::Kind::kRemoveFile;
    r.dir = f.folder(1);
    r.name = f.bytes(2);
    r.entry = f.identity(3);
    r.mode = f.mode(4);
    // For a removed file, "-" is refused. The "=" must be there, though the bytes after it may be
    // empty.
    r.content = f.required(5);
  } else if (word == kSaveWord) {
    if (!f.count(6)) return unexpected(f.error());
    r.kind = Record::Kind::kSave;
    r.dir = f.folder(1);
    r.name = f.bytes(2);
    r.entry = f.identity(3);
    r.before = f.optional(4);
    r.content = f.required(5);
  } else if (word == kMakeDirWord) {
    if (!f.count(4)) return unexpected(f.error());
    r.kind = Record::Kind::kMakeDir;
    r.dir = f.folder(1);
    r.name = f.bytes(2);
    r.mode = f.mode(3);
  } else {
    // The word is shortened to 20 bytes and escaped, so the message never carries control bytes or
    // a whole stray line.
    return unexpected(bad("an unknown record \"" + escapeField(word.substr(0, 20)) + "\""));
  }
  if (!f.ok()) return unexpected(f.error());
  return r;
}

std::string encodeEnd(const End& end) {
  std::string line(end.error ? kStoppedWord : kFinishedWord);
  line.append(" time=").append(escapeField(end.time));
  if (end.error) line.append(" error=").append(escapeField(*end.error));
  return line;
}

// Nothing means this is no end line, and the caller then reads it as a record. A line starting
// with an end word but misshapen is returned as an error instead.
std::optional<Result<End>> decodeEnd(std::string_view line) {
  Fields f(line);
  const std::string_view word = f.word(0);
  if (word != kFinishedWord && word != kStoppedWord) return std::nullopt;
  const bool stopped = word == kStoppedWord;
  if (!f.count(stopped ? 3 : 2)) return unexpected(f.error());
  End end;
  end.time = f.value(1, "time");
  if (!parseJournalTime(end.time)) f.fail("a time that is not a journal time");
  if (stopped) {
    // Reading the error through nested bytes() refuses an empty message.
    Fields error(f.value(2, "error"));
    end.error = error.bytes(0);
    if (!error.ok()) f.fail(error.error().message);
  }
  if (!f.ok()) return unexpected(f.error());
  return end;
}

std::string journalTime(std::int64_t micros) {
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  // Rounds down for moments before the epoch. For example -1 gives seconds 0 and fraction -1,
  // which becomes second -1 with fraction 999999.
  if (fraction < 0) {
    fraction += 1000000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  // The output is 23 chars for a four-digit year, the exact width parseJournalTime checks.
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(fraction));
  return text;
}

std::optional<std::int64_t> parseJournalTime(std::string_view text) {
  // 20261215T143012.123456Z
  if (text.size() != 23 || text[8] != 'T' || text[15] != '.' || text[22] != 'Z') {
    return std::nullopt;
  }
  // Each part must be all digits for its width, except that from_chars also takes a leading '-',
  // which the re-encoding check then refuses.
  auto part = [&](std::size_t at, std::size_t n) { return number<int>(text.substr(at, n)); };
  auto year = part(0, 4), month = part(4, 2), day = part(6, 2), hour = part(9, 2),
       minute = part(11, 2), second = part(13, 2), micro = part(16, 6);
  if (!year || !month || !day || !hour || !minute || !second || !micro) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  // timegm shifts out-of-range fields, so 31 February comes out as a day in March. The comparison
  // below then refuses it.
  const std::int64_t micros =
      static_cast<std::int64_t>(::timegm(&tm)) * 1000000 + static_cast<std::int64_t>(*micro);
  // Only the text that journalTime writes for that moment: no 31st of February.
  if (journalTime(micros) != text) return std::nullopt;
  return micros;
}

// Uses the wall clock, so two calls can go backwards if the system time is set back.
std::int64_t nowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace cyrfix::journal
