#pragma once
/// Reads a journal back: its header, its records in the order they were written, and its end
/// line when the run ended by itself.

#include <optional>
#include <string_view>
#include <vector>

#include "journal/record.h"
#include "shared/error.h"

namespace cyrfix::journal {

struct Journal {
  /// Nothing when the run was killed before its header was whole: it changed nothing.
  std::optional<Header> header;
  std::vector<Record> records;
  /// Nothing when the run did not end by itself (it was killed, or is going on).
  std::optional<End> end;
};

/// Parses the text of a journal. A last line without its line feed is a record that a killed
/// run was writing: the change it describes was never begun, so it is left out. Any other
/// line that is not what it must be fails the whole journal, "line N: why".
Result<Journal> parseJournal(std::string_view text);

/// What one journal's records did, counted: renames (moves within a folder), entries that
/// merges moved, folders that merges removed, and lists written or removed.
struct RecordCounts {
  std::size_t renamed = 0;
  std::size_t moved = 0;
  std::size_t merged = 0;
  std::size_t lists = 0;
};
RecordCounts countRecords(const Journal& journal);

}  // namespace cyrfix::journal
