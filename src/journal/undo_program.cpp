/*
 * Runs the --undo and --runs modes over a start folder's journal folder. openPlace lists the runs
 * by id, each flagged when an undone mark stands beside its journal. runUndo picks a run and
 * refuses when another process holds its journal's lock, when the start folder's inode differs
 * from the journal header's, or when a later run that still stands touched the same entries or
 * files. It then hands the journal to undoRun and writes the undone mark only when nothing was
 * left and the run was not dry. listRuns prints one line per run with counts and state.
 */
#include "journal/undo_program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "file_system/file_system.h"
#include "file_system/overlay_file_system.h"
#include "full_repair/full_walk.h"
#include "journal/journal_reader.h"
#include "journal/journal_writer.h"
#include "journal/undo.h"
#include "shared/path.h"

namespace cyrfix::journal {
namespace {

/// The largest journal that is read (some ten million changes).
constexpr std::size_t kMaxJournalSize = 4ull * 1024 * 1024 * 1024;

// Exit statuses of both modes. listRuns returns kNotAllBack only when the place cannot be opened
// or listed, and kDone even when journals in it are damaged.
constexpr int kDone = 0;
constexpr int kNotAllBack = 1;

/// The lines of an undo: like those of a run, tab-separated, paths quoted as a run quotes them.
class UndoLines final : public UndoReporter {
 public:
  // Each report rebuilds the one buffer line_ with assign and writes it as a single line. Rename
  // and unmerge lines go to out; lines about entries left behind go to err with the program's
  // prefix.
  UndoLines(Printer& out, Printer& err) : out_(out), err_(err) {}
  void renamedBack(std::string_view from, std::string_view to) override {
    line_.assign("rename\t").append(reportField(from)).append("\t").append(reportField(to));
    out_.writeLine(line_.append("\n"));
  }
  void unmerged(std::string_view into, std::string_view folder) override {
    line_.assign("unmerge\t").append(reportField(into)).append("\t").append(reportField(folder));
    out_.writeLine(line_.append("\n"));
  }
  void left(std::string_view path, std::string_view why) override {
    line_.assign("cyrfix-full: left ").append(reportField(path)).append(": ").append(why);
    err_.writeLine(line_.append("\n"));
  }

 private:
  Printer& out_;
  Printer& err_;
  std::string line_;
};

/// One journal in the journal folder.
struct Run {
  // The journal's file name without kJournalSuffix; the same id followed by kUndoneSuffix names
  // its undone mark.
  std::string id;
  bool undone = false;
};

std::string journalName(std::string_view id) {
  std::string name(id);
  return name.append(kJournalSuffix);
}

/// The start folder and its journal folder, opened through `fs`.
struct Place {
  DirHandle start;
  DirHandle journals;
  std::vector<Run> runs;  // oldest first
};

/// Opens `path` and its journal folder and lists the runs; a message on failure. A start
/// folder without a journal folder has no runs.
Result<Place> openPlace(FileSystem& fs, const std::string& path) {
  SysResult<DirHandle> start = fs.openPath(path);
  if (!start) return unexpected(fileSystemError("open", path, start.error().err));
  // The journal handle stays empty until the listing has succeeded, so a start folder without a
  // journal folder comes back with an empty handle and no runs.
  Place place{std::move(*start), DirHandle(), {}};
  const std::string folder(kJournalFolder);
  SysResult<DirHandle> journals = fs.openDirAt(place.start, folder);
  if (!journals) {
    // Only a missing journal folder counts as no runs, which runUndo reports as nothing to undo;
    // any other failure to open it is an error.
    if (journals.error().err == ENOENT) return place;
    return unexpected(fileSystemError("open", join(path, folder), journals.error().err));
  }
  SysResult<std::vector<std::string>> names = fs.readNames(*journals);
  if (!names) return unexpected(readDirError(joinEntry(path, folder), names.error().err));
  // Undone marks are gathered in a first pass, so a run is flagged whatever order the folder lists
  // the names in.
  std::set<std::string> undone;
  for (const std::string& name : *names) {
    if (name.ends_with(kUndoneSuffix))
      undone.insert(name.substr(0, name.size() - kUndoneSuffix.size()));
  }
  for (const std::string& name : *names) {
    if (!name.ends_with(kJournalSuffix)) continue;
    const std::string id = name.substr(0, name.size() - kJournalSuffix.size());
    // A name with the journal suffix whose stem does not parse as a journal time is not a run and
    // is skipped.
    if (!parseJournalTime(id)) continue;
    place.runs.push_back(Run{id, undone.contains(id)});
  }
  // runUndo relies on this order: it takes the last run as the newest, and it treats only the runs
  // after its target as later.
  std::ranges::sort(place.runs, {}, &Run::id);
  place.journals = std::move(*journals);
  return place;
}

/// Reads and parses the journal of `id`; "the journal PATH is damaged: line N: why" or the
/// reading's error.
Result<Journal> readJournal(FileSystem& fs, const Place& place, const std::string& startPath,
                            const std::string& id) {
  const std::string name = journalName(id);
  const std::string path = join(join(startPath, kJournalFolder), name);
  // Capped at kMaxJournalSize. Errors name the journal by the path the user gave: the start path,
  // the journal folder and the file name joined.
  SysResult<std::string> text = fs.readFileAt(place.journals, name, kMaxJournalSize);
  if (!text) return unexpected(fileSystemError(text.error().op, path, text.error().err));
  Result<Journal> journal = parseJournal(*text);
  if (!journal)
    return unexpected(Error{"the journal " + path + " is damaged: " + journal.error().message});
  return journal;
}

/// Whether the run's process still holds its journal (a run going on), or another undo does.
/// Locks it for this process when not, and keeps the lock until `lockFd` is closed.
bool heldElsewhere(const Place& place, const std::string& id, int& lockFd) {
  // Opened non-blocking and without following a symbolic link. If the journal cannot be opened,
  // lockFd stays negative and the run counts as not held.
  lockFd = ::openat(place.journals.fd(), journalName(id).c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (lockFd < 0) return false;
  // Held only when the exclusive non-blocking lock fails with EWOULDBLOCK. Any other failure also
  // counts as not held. On success the lock stays with lockFd.
  return ::flock(lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

/// What a run changed: the entries it moved or removed, and the files it wrote or removed.
struct Touched {
  // Entries are matched by Identity, so a moved entry is recognised under any name; files are
  // matched by their path from the start folder.
  std::set<Identity> entries;
  std::set<std::string> files;
};

Touched touchedBy(const Journal& journal) {
  Touched t;
  for (const Record& r : journal.records) {
    switch (r.kind) {
      case Record::Kind::kRename:
      case Record::Kind::kSameEntry:
      case Record::Kind::kRemoveDir:
        t.entries.insert(r.entry);
        break;
      case Record::Kind::kRemoveFile:
      case Record::Kind::kSave:
      case Record::Kind::kMakeDir:
        // A dir of "a/b" and a name of "x" give "a/b/x"; an empty dir gives just "x".
        t.files.insert(r.dir.empty() ? r.name : r.dir + "/" + r.name);
        break;
    }
  }
  return t;
}

/// The path from the start folder of something that `later` changed and `earlier` did too.
std::optional<std::string> sharedChange(const Touched& earlier, const Journal& later) {
  for (const Record& r : later.records) {
    const std::string path = r.dir.empty() ? r.name : r.dir + "/" + r.name;
    switch (r.kind) {
      case Record::Kind::kRename:
      case Record::Kind::kSameEntry:
      case Record::Kind::kRemoveDir:
        // The path reported is that of the later run's first matching record, in its record order.
        if (earlier.entries.contains(r.entry)) return path;
        break;
      default:
        // Every other kind (removed file, save, made folder) is matched by the path as touchedBy
        // stored it.
        if (earlier.files.contains(path)) return path;
        break;
    }
  }
  return std::nullopt;
}

std::string readableTime(std::string_view id) {
  // 20261215T143012.123456Z -> 2026-12-15 14:30:12 UTC
  std::string out;
  // Fixed offsets into the id: the first eight characters give year, month and day, and the letter
  // at index eight is skipped. Hour, minute and second follow; the fraction and the zone letter
  // are dropped.
  out.append(id.substr(0, 4)).append("-").append(id.substr(4, 2)).append("-");
  out.append(id.substr(6, 2)).append(" ").append(id.substr(9, 2)).append(":");
  out.append(id.substr(11, 2)).append(":").append(id.substr(13, 2)).append(" UTC");
  return out;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  std::string out = std::to_string(n);
  // Zero takes the plural form: plural(0, "list restored", "lists restored") gives "0 lists
  // restored".
  return out.append(" ").append(n == 1 ? one : many);
}

}  // namespace

int runUndo(const cli::FullFlags& flags, Printer& out, Printer& err) {
  auto fail = [&](const std::string& message) {
    err.print({"cyrfix-full:", message});
    return kNotAllBack;
  };
  OverlayFileSystem overlay(posixFileSystem());
  // With a dry run, every change goes to the overlay and stays in memory. The overlay is built
  // either way but used only then.
  FileSystem& fs = flags.dryRun ? static_cast<FileSystem&>(overlay) : posixFileSystem();
  Result<Place> place = openPlace(fs, flags.path);
  if (!place) return fail(place.error().withPath());
  if (place->runs.empty())
    return fail("no run has a journal in " + flags.path + "; nothing to undo");

  auto target = place->runs.end() - 1;
  if (!flags.undoId.empty()) {
    std::string id = flags.undoId;
    // An id may be given with its journal suffix, which is stripped before the lookup. The error
    // still quotes the id as given.
    if (id.ends_with(kJournalSuffix)) id.resize(id.size() - kJournalSuffix.size());
    target = std::ranges::find(place->runs, id, &Run::id);
    if (target == place->runs.end()) return fail("no run " + flags.undoId + " in " + flags.path);
  }
  if (target->undone) {
    err.print({"cyrfix-full: run", target->id, "was taken back already; nothing to do"});
    return kDone;
  }
  int lockFd = -1;
  const bool held = heldElsewhere(*place, target->id, lockFd);
  // Closer keeps a copy of lockFd and closes it on every return from here on. So a lock taken here
  // lasts through the undo and the writing of the mark.
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } closer{lockFd};
  if (held)
    return fail("run " + target->id + " is going on, or being taken back; nothing was changed");

  Result<Journal> journal = readJournal(fs, *place, flags.path, target->id);
  if (!journal) return fail(journal.error().message + "; nothing was changed");
  if (journal->header) {
    // Only the inode of "." is compared, without following a link. A journal without a header
    // skips both this check and the one against later runs.
    SysResult<FileInfo> start = fs.statAt(place->start, ".", /*follow=*/false);
    if (!start || start->inode != journal->header->start.inode) {
      return fail(flags.path + " is not the folder that run " + target->id +
                  " walked (a copy of it?); nothing was changed");
    }
  }
  // An earlier run goes back only when no later run that stands changed what it changed:
  // those changes would have to go back first.
  if (journal->header) {
    const Touched touched = touchedBy(*journal);
    // Every later run not taken back is read; one unreadable journal stops the undo before
    // anything changes.
    for (auto later = target + 1; later != place->runs.end(); ++later) {
      if (later->undone) continue;
      Result<Journal> other = readJournal(fs, *place, flags.path, later->id);
      if (!other) return fail(other.error().message + "; nothing was changed");
      if (std::optional<std::string> shared = sharedChange(touched, *other)) {
        return fail("run " + later->id + ", after " + target->id + ", changed " +
                    join(flags.path, *shared) + " too: take it back first; nothing was changed");
      }
    }
  }

  UndoLines lines(out, err);
  // Every early return above left the tree as it was.
  const UndoCounts counts = undoRun(fs, place->start, flags.path, *journal, lines);

  std::string summary =
      "run " + target->id +
      " taken back: " + plural(counts.renamed, "entry renamed back", "entries renamed back") +
      ", " + plural(counts.unmerged, "folder unmerged", "folders unmerged") + ", " +
      plural(counts.lists, "list restored", "lists restored") + ", " +
      plural(counts.left, "entry left where it is", "entries left where they are");
  if (counts.temporaries > 0) {
    summary += ", " + plural(counts.temporaries, "temporary file", "temporary files") + " removed";
  }
  if (flags.dryRun) summary += "; nothing was changed";
  // Neither a dry run nor an undo that left entries writes the mark. A dry run still exits kDone
  // when nothing would be left.
  if (counts.left > 0 || flags.dryRun) {
    err.print({"cyrfix-full:", summary});
    return counts.left > 0 ? kNotAllBack : kDone;
  }
  // Marked only once everything went back: a run left in part is taken back again later.
  std::string mark = "undone time=" + journalTime(nowMicroseconds()) + "\n";
  std::string name = target->id;
  name += kUndoneSuffix;
  // Reached only without a dry run, where fs is this same file system. On failure the summary is
  // still printed and the run stays unmarked, so a later --undo takes it up again.
  if (SysStatus failed = posixFileSystem().replaceFileAt(place->journals, name, mark)) {
    err.print({"cyrfix-full:", summary});
    return fail(
        fileSystemError(failed->op, join(join(flags.path, kJournalFolder), name), failed->err)
            .message);
  }
  err.print({"cyrfix-full:", summary});
  return kDone;
}

int listRuns(const cli::FullFlags& flags, Printer& out, Printer& err) {
  FileSystem& fs = posixFileSystem();
  Result<Place> place = openPlace(fs, flags.path);
  if (!place) {
    err.print({"cyrfix-full:", place.error().message});
    return kNotAllBack;
  }
  for (const Run& run : place->runs) {
    std::string line = run.id;
    line.append("\t").append(readableTime(run.id)).append("\t");
    Result<Journal> journal = readJournal(fs, *place, flags.path, run.id);
    if (!journal) {
      // A damaged journal still gets a line, with "-" for start path and counts, and the listing
      // goes on.
      line.append("-\t-\tdamaged: ").append(journal.error().message);
      out.writeLine(line.append("\n"));
      continue;
    }
    line.append(journal->header ? reportField(journal->header->startPath) : std::string("-"));
    const RecordCounts c = countRecords(*journal);
    line.append("\t").append(std::to_string(c.renamed)).append(" renamed, ");
    line.append(std::to_string(c.merged)).append(" merged, ");
    line.append(std::to_string(c.moved)).append(" moved by merges, ");
    line.append(std::to_string(c.lists)).append(" list changes\t");
    int lockFd = -1;
    // The lock is probed only for a run neither undone nor ended. A probe that takes the lock
    // drops it at once by closing the descriptor.
    const bool held = !run.undone && !journal->end && heldElsewhere(*place, run.id, lockFd);
    if (lockFd >= 0) ::close(lockFd);
    // An undone mark wins, then an end record with an error, then any end record. Without one, the
    // run is going on when another process holds its lock, and killed otherwise.
    if (run.undone) {
      line.append("undone");
    } else if (journal->end && journal->end->error) {
      line.append("stopped at an error");
    } else if (journal->end) {
      line.append("finished");
    } else {
      line.append(held ? "going on" : "killed");
    }
    out.writeLine(line.append("\n"));
  }
  return kDone;
}

}  // namespace cyrfix::journal
