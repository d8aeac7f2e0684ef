#pragma once
/// The undo: takes back one run of cyrfix-full by reading its journal backwards, through the
/// same FileSystem seam as the walk (the real one, or with -n the overlay, which keeps every
/// change in memory). It is not a second walk: it looks only where the records point.
///
/// Each step is checked against the tree first, and nothing is ever replaced:
/// - a renamed entry goes back to its former name (the no-replace rename) when the entry at
///   its new name is the one the run moved (same device and inode);
/// - a folder that a merge removed is made again with its former bits, and the entries the
///   merge moved go back into it;
/// - a list goes back to its former bytes, or away when the run made it, when it still holds
///   what the run wrote; a list the run removed comes back.
/// A step already taken back, or never taken because the run was killed before it, is
/// recognised from the tree and passes silently, so that an undo killed at any moment can be
/// run again. Where the old name is taken now, or the entry is gone or another one since, the
/// entry is left where it is, reported once, and the undo goes on.

#include <cstddef>
#include <string_view>

#include "file_system/file_system.h"
#include "journal/journal_reader.h"

namespace cyrfix::journal {

/// Receives what the undo does, with paths as the user gave them (the start path joined with
/// the path from the start folder).
class UndoReporter {
 public:
  virtual ~UndoReporter() = default;
  /// An entry went back from `from` to `to` (within a folder, or out of a merge).
  virtual void renamedBack(std::string_view from, std::string_view to) = 0;
  /// The folder `folder` that a merge into `into` removed was made again.
  virtual void unmerged(std::string_view into, std::string_view folder) = 0;
  /// The entry at `path` was left where it is, for the reason `why`.
  virtual void left(std::string_view path, std::string_view why) = 0;
};

struct UndoCounts {
  std::size_t renamed = 0;      // entries back under their former names, out of merges too
  std::size_t unmerged = 0;     // folders made again
  std::size_t lists = 0;        // lists back to their former bytes, removed or brought back
  std::size_t temporaries = 0;  // temporary files of saves killed half way
  std::size_t left = 0;         // entries left where they are
};

/// Takes back the run of `journal` (whose header is there) on the tree of the start folder
/// `start`, whose path as given is `startPath`.
UndoCounts undoRun(FileSystem& fs, const DirHandle& start, std::string_view startPath,
                   const Journal& journal, UndoReporter& reporter);

}  // namespace cyrfix::journal
