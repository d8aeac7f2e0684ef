/*
 * Splits the text at line feeds and reads it in order: the first whole line must be the header,
 * each later line is an end line or a record, and nothing may follow the end. countRecords only
 * tallies the parsed records by kind.
 */
#include "journal/journal_reader.h"

#include <string>

namespace cyrfix::journal {

Result<Journal> parseJournal(std::string_view text) {
  Journal journal;
  std::size_t lineNumber = 0;
  // lineNumber is raised before a line is decoded, so errors count lines from 1.
  auto damaged = [&](const std::string& why) {
    return unexpected(Error{"line " + std::to_string(lineNumber) + ": " + why});
  };
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    // Written by a run killed in the middle of the line: nothing it describes was begun.
    if (feed == std::string_view::npos) break;
    const std::string_view line = text.substr(0, feed);
    text.remove_prefix(feed + 1);
    ++lineNumber;
    // The header is decoded alone; a bad first line fails the journal before any record is read.
    if (!journal.header) {
      Result<Header> header = decodeHeader(line);
      if (!header) return damaged(header.error().message);
      journal.header = std::move(*header);
      continue;
    }
    if (journal.end) return damaged("a line after the end of the run");
    if (std::optional<Result<End>> end = decodeEnd(line)) {
      if (!*end) return damaged(end->error().message);
      journal.end = std::move(**end);
      continue;
    }
    Result<Record> record = decodeRecord(line);
    if (!record) return damaged(record.error().message);
    journal.records.push_back(std::move(*record));
  }
  return journal;
}

RecordCounts countRecords(const Journal& journal) {
  RecordCounts counts;
  for (const Record& r : journal.records) {
    switch (r.kind) {
      case Record::Kind::kRename:
        // A rename from "a" to "a" counts as renamed; one from "a" to "b" counts as moved.
        ++(r.dir == r.toDir ? counts.renamed : counts.moved);
        break;
      case Record::Kind::kSameEntry:
        ++counts.renamed;
        break;
      case Record::Kind::kRemoveDir:
        ++counts.merged;
        break;
      case Record::Kind::kRemoveFile:
      case Record::Kind::kSave:
        ++counts.lists;
        break;
      // Made folders are not counted in any field.
      case Record::Kind::kMakeDir:
        break;
    }
  }
  return counts;
}

}  // namespace cyrfix::journal
