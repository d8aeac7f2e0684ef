#pragma once
/// Writes the journal of one run of cyrfix-full: made at the run's first change, in the folder
/// kJournalFolder of the start folder (hidden, so no walk ever looks into it), as
/// "ID.journal", ID being the moment it was made (journalTime), later than every journal
/// there. Every line is one write(2) to a file opened for appending, before the change it
/// describes: a run killed at any moment leaves every change it began described. Lines are not
/// synced one by one (the kernel keeps what a killed process wrote; a power cut is another
/// matter). The run holds a lock on the file while it lasts, so that no undo takes it back
/// meanwhile.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "file_system/file_system.h"
#include "journal/record.h"

namespace cyrfix::journal {

/// The folder of the journals, in the start folder.
inline constexpr std::string_view kJournalFolder = ".cyrfix-full";
/// A journal's file name is its ID and this.
inline constexpr std::string_view kJournalSuffix = ".journal";
/// The mark of a run taken back whole: a file named its ID and this, beside its journal.
inline constexpr std::string_view kUndoneSuffix = ".undone";

class JournalWriter {
 public:
  /// Makes the journal through `fs` (the real file system, not the journaling one), for a run
  /// on `startPath` as given. With `dryRun` (for -n, `fs` being the overlay) nothing is
  /// written: the journal's folder and file are only checked as the real run would make them,
  /// so that a dry run stops where the real run would stop for want of its journal.
  JournalWriter(FileSystem& fs, std::string startPath, bool dryRun = false);
  virtual ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  /// The start folder, as the walk opened it; the journal goes there.
  void setStart(const DirHandle& start);

  /// Writes `line` (no line feed) as one record, making the journal first if need be. On a
  /// failure the journal takes no more lines and failure() says why.
  SysStatus append(std::string_view line);

  /// Ends the journal, if there is one, with "finished" or "stopped" and the walk's error.
  void finish(const Status& walkError);

  /// Refuses a change that cannot be journaled; `what` says why, in the words of failure().
  SysError refuse(std::string what, int err);

  /// One line for the user when a record could not be written, else empty.
  const std::string& failure() const { return failure_; }
  /// The ID of the journal made, else empty.
  const std::string& id() const { return id_; }
  /// The start path as given.
  const std::string& startPath() const { return startPath_; }

 protected:
  /// Writes all of `bytes` to `fd`; 0 or the errno of the failure. Tests put faults here.
  virtual int writeAll(int fd, std::string_view bytes);

 private:
  SysStatus create();
  std::string journalPath() const;

  FileSystem& fs_;
  std::string startPath_;
  std::optional<DirHandle> start_;
  Identity startId_;
  int fd_ = -1;
  bool dryRun_ = false;
  bool dryMade_ = false;  // dryRun: the journal would have been made
  std::string id_;
  std::string failure_;
  bool broken_ = false;
};

}  // namespace cyrfix::journal
