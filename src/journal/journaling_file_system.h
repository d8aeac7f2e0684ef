#pragma once
/// The write side of a run's journal: a FileSystem in front of the real one that writes a
/// record of every change before it forwards the call (renames, each entry a merge moves and
/// the folder it removes, each list created, rewritten or removed). The walk changes the tree
/// only through the FileSystem, so nothing it does escapes the journal, and the walk itself
/// knows nothing of it.
///
/// Records name folders by their path from the start folder, so it keeps the path of every
/// folder opened through it (by descriptor), and moves the paths along when a folder is
/// renamed. A change that cannot be described (a folder of unknown path, a removed file that
/// is not a list) or whose record cannot be written is refused before anything happens, and the
/// writer's failure() says why.

#include <optional>
#include <string>
#include <vector>

#include "file_system/file_system.h"
#include "journal/journal_writer.h"

namespace cyrfix::journal {

class JournalingFileSystem final : public FileSystem {
 public:
  /// The first path opened with openPath is the start folder.
  JournalingFileSystem(FileSystem& base, JournalWriter& journal);

  SysResult<DirHandle> openPath(const std::string& path) override;
  SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) override;
  SysResult<DirHandle> openSearchDirAt(const DirHandle& dir, const std::string& name) override;
  SysResult<std::vector<std::string>> readNames(const DirHandle& dir) override {
    return base_.readNames(dir);
  }
  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
    return base_.statAt(dir, name, follow);
  }
  SysResult<std::string> readLinkAt(const DirHandle& dir, const std::string& name) override {
    return base_.readLinkAt(dir, name);
  }
  SysStatus accessAt(const DirHandle& dir, const std::string& name, int mode) override {
    return base_.accessAt(dir, name, mode);
  }
  SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                    std::size_t maxBytes) override {
    return base_.readFileAt(dir, name, maxBytes);
  }
  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override;
  SysStatus renameSameEntry(const DirHandle& dir, const std::string& fromName,
                            const std::string& toName) override;
  SysStatus removeDirAt(const DirHandle& dir, const std::string& name) override;
  SysStatus removeFileAt(const DirHandle& dir, const std::string& name) override;
  SysStatus makeDirAt(const DirHandle& dir, const std::string& name, std::uint32_t mode) override;
  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override;

 private:
  /// The path of `dir` from the start folder, if it was opened through here.
  const std::string* pathOf(const DirHandle& dir) const;
  void track(const SysResult<DirHandle>& opened, std::optional<std::string> path);
  /// After the folder `from` moved to `to`: the paths of the folders below it follow.
  void moved(const std::string& from, const std::string& to);
  /// The refusal of a change in a folder whose path is not known.
  SysError unknownFolder(const char* op);
  /// Writes `record`, or refuses the change it describes.
  SysStatus write(const Record& record, const char* op);
  /// The entry `name` of `dir` as a query reports it, with a refusal of `op` when it cannot be
  /// queried (the change would fail the same way).
  SysResult<FileInfo> query(const DirHandle& dir, const std::string& name, const char* op);

  FileSystem& base_;
  JournalWriter& journal_;
  bool startSeen_ = false;
  std::vector<std::optional<std::string>> paths_;  // by descriptor
  /// The last folder opened for search and the folder it is in: the receiving folder of a
  /// merge, named in the record of the folder that the merge removes.
  std::optional<std::string> lastSearchParent_;
  std::string lastSearchName_;
};

}  // namespace cyrfix::journal
