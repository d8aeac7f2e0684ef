#pragma once
/// The journal's records: what one run of cyrfix-full is about to change, one line each, so that
/// the run can be taken back. A journal is line-oriented text a person can read:
///
///   cyrfix-full-journal 1 time=T pid=P start=DEV:INO program=V path=START
///   rename DIR NAME TODIR TONAME DEV:INO
///   same DIR NAME TONAME DEV:INO
///   rmdir DIR NAME DEV:INO MODE INTO
///   unlink DIR NAME DEV:INO MODE =CONTENT
///   save DIR NAME DEV:INO BEFORE =CONTENT
///   mkdir DIR NAME MODE
///   finished time=T            or   stopped time=T error=MESSAGE
///
/// DIR is a folder's path from the start folder ("." for the start folder itself), NAME an
/// entry's name, DEV:INO the entry's device and inode in decimal (for a save, those of the file
/// it replaces, 0:0 when there was none), MODE its st_mode in octal.
/// INTO is "-" or "=" and the name of the folder beside it that took its entries; BEFORE is "-"
/// when there was no file, or "=" and the file's bytes. Every byte string is written as its
/// bytes, except that the bytes 0x00 to 0x20, 0x7F and "%" are written "%XX" (two upper-case
/// hex digits): fields never hold a blank or a line feed, and every byte comes back exactly.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shared/error.h"

namespace cyrfix::journal {

/// The first word of a journal, and the version of its format.
inline constexpr std::string_view kMagic = "cyrfix-full-journal";
inline constexpr int kFormatVersion = 1;

/// An entry as a query of it reports: a renamed entry is known again by these two numbers.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const Identity&) const = default;
  auto operator<=>(const Identity&) const = default;
};

/// One change, as written before it is made.
struct Record {
  enum class Kind {
    kRename,      // renameNoReplace: DIR/NAME to TODIR/TONAME
    kSameEntry,   // renameSameEntry: DIR/NAME to DIR/TONAME, another spelling of one entry
    kRemoveDir,   // removeDirAt: the emptied folder of a merge
    kRemoveFile,  // removeFileAt: a list combined into another, with its bytes
    kSave,        // replaceFileAt: a list written, with its bytes before and after
    kMakeDir,     // makeDirAt
  };
  Kind kind = Kind::kRename;
  std::string dir;  // a folder's path from the start folder; "" for the start folder
  std::string name;
  std::string toDir;       // kRename
  std::string toName;      // kRename, kSameEntry
  Identity entry;          // kRename, kSameEntry, kRemoveDir, kRemoveFile; kSave: the file replaced
  std::uint32_t mode = 0;  // kRemoveDir, kRemoveFile, kMakeDir
  std::optional<std::string> into;    // kRemoveDir: the folder beside it that took its entries
  std::optional<std::string> before;  // kSave: the bytes before; nothing when there was no file
  std::string content;                // kSave: the bytes written; kRemoveFile: those removed
  bool operator==(const Record&) const = default;
};

/// The first line of a journal.
struct Header {
  std::string time;  // when the journal was made, as journalTime writes it; also the run's ID
  std::int64_t pid = 0;
  Identity start;         // the start folder
  std::string program;    // the version of cyrfix-full that wrote it
  std::string startPath;  // the start path as it was given
  bool operator==(const Header&) const = default;
};

/// The last line of a journal whose run ended by itself.
struct End {
  std::string time;
  std::optional<std::string> error;  // the error that stopped the walk; nothing when finished
  bool operator==(const End&) const = default;
};

/// `bytes` as a field: "%XX" for the bytes 0x00 to 0x20, 0x7F and "%", every other byte as it is.
std::string escapeField(std::string_view bytes);

/// The bytes of a field that escapeField wrote; an error for a "%" not followed by two hex
/// digits.
Result<std::string> unescapeField(std::string_view field);

/// One line each, without its line feed.
std::string encodeHeader(const Header& header);
std::string encodeRecord(const Record& record);
std::string encodeEnd(const End& end);

Result<Header> decodeHeader(std::string_view line);
Result<Record> decodeRecord(std::string_view line);
/// Nothing when `line` is no end line (it is then a record).
std::optional<Result<End>> decodeEnd(std::string_view line);

/// A moment as the journal writes it and names runs by it: UTC to the microsecond,
/// "20261215T143012.123456Z", so that IDs sort as the moments do.
std::string journalTime(std::int64_t microsecondsSinceEpoch);
/// The moment of a journalTime text, or nothing when `text` is none.
std::optional<std::int64_t> parseJournalTime(std::string_view text);
/// The present moment, in microseconds since the epoch.
std::int64_t nowMicroseconds();

}  // namespace cyrfix::journal
