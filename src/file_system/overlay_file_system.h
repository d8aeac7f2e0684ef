#pragma once
/// A file system that reads the real tree and keeps every change in memory: what a run would
/// do, with nothing on disk created, changed or removed. The walk runs through it unchanged and
/// sees, call by call, what it would see after the real moves: renamed entries under their new
/// names, the contents of a merged folder in the folder that received them, the lists it would
/// have saved.
///
/// Every real call it makes goes through the base file system and only reads: opening for
/// reading or search, querying an entry, reading names, a link's target or a file.
///
/// Every folder the walk meets is a real folder (moves only carry existing entries elsewhere),
/// so a virtual folder is known by the device and inode of its real folder, and each handle is
/// a real descriptor of that folder. Only folders whose names changed carry anything in memory:
/// per name, the entry moved in (its real folder and real name), the list saved in memory, or
/// the mark that the name is gone; every other name falls through to the real folder. Memory
/// grows with the changes, not with the tree.
///
/// Permission bits are not simulated: a move is allowed wherever a writer could make it, while
/// a real read that fails (a folder that may not be read) fails here too.
///
/// The handles passed in must come from this file system (descriptors are matched to folders
/// as they are opened).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "file_system/file_system.h"

namespace cyrfix {

class OverlayFileSystem final : public FileSystem {
 public:
  /// Reads through `base`, which must outlive the overlay.
  explicit OverlayFileSystem(FileSystem& base);
  ~OverlayFileSystem() override;

  SysResult<DirHandle> openPath(const std::string& path) override;
  SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) override;
  SysResult<DirHandle> openSearchDirAt(const DirHandle& dir, const std::string& name) override;
  SysResult<std::vector<std::string>> readNames(const DirHandle& dir) override;
  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override;
  SysStatus accessAt(const DirHandle& dir, const std::string& name, int mode) override;
  SysResult<std::string> readLinkAt(const DirHandle& dir, const std::string& name) override;
  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override;
  SysStatus renameSameEntry(const DirHandle& dir, const std::string& fromName,
                            const std::string& toName) override;
  SysStatus removeDirAt(const DirHandle& dir, const std::string& name) override;
  SysStatus removeFileAt(const DirHandle& dir, const std::string& name) override;
  SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                    std::size_t maxBytes) override;
  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override;

  /// How many folders and names carry a change in memory (for measurements and tests).
  std::size_t changedFolders() const { return nodes_.size(); }
  std::size_t changedNames() const;

 private:
  /// A real folder: its device and inode.
  struct DirKey {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DirKey&) const = default;
  };
  struct DirKeyHash {
    std::size_t operator()(const DirKey& k) const {
      return std::hash<std::uint64_t>()(k.inode * 0x9E3779B97F4A7C15ULL ^ k.device);
    }
  };

  /// A file that exists only in memory: a saved list.
  struct MemFile {
    std::string bytes;
    std::uint32_t mode;
    std::uint64_t device;
    std::uint64_t inode;
  };

  struct Node;

  /// What stands under one name of a changed folder. Kept small: a run that renames a million
  /// entries holds two of these per rename.
  struct Override {
    enum Kind : std::uint8_t { kRemoved, kReal, kMemory };
    Kind kind = kRemoved;
    /// kReal: the entry's name in its real folder, which is a key of that folder's overrides
    /// (an entry that leaves its real place marks that name there as gone), so it is not
    /// copied; keys stay where they are as long as the overlay lives.
    const std::string* realName = nullptr;
    /// kReal: the real folder that holds the entry (its `self` is open); empty for the folder
    /// that holds the override.
    Node* realFolder = nullptr;
    std::shared_ptr<const MemFile> file;  // kMemory
  };

  /// A folder with changes. Never forgotten while the overlay lives: overrides elsewhere
  /// point at it and at its keys.
  struct Node {
    std::unordered_map<std::string, Override> overrides;
    /// The folder itself, opened for search once an entry of it moves to another folder.
    std::shared_ptr<DirHandle> self;
    /// Where the folder now stands, once it moved to another folder: its "..".
    std::shared_ptr<DirHandle> parent;
  };

  /// Where a name of a virtual folder leads.
  struct Place {
    enum Kind : std::uint8_t { kMissing, kReal, kMemory };
    Kind kind = kMissing;
    const DirHandle* dir = nullptr;      // kReal: the real folder
    const std::string* name = nullptr;   // kReal: the real name
    const Override* override = nullptr;  // the override it comes from, if any
    const MemFile* file = nullptr;       // kMemory
  };

  SysResult<DirKey> keyOf(const DirHandle& dir);
  void noteOpened(const DirHandle& dir);
  Node* nodeOf(const DirHandle& dir);
  Place place(const DirHandle& dir, const std::string& name);
  SysResult<FileInfo> lstatPlace(const Place& p);
  SysResult<FileInfo> follow(const DirHandle& dir, const Place& link);
  SysResult<std::shared_ptr<DirHandle>> parentOf(const DirHandle& dir);
  SysResult<std::shared_ptr<DirHandle>> selfOf(Node& node, const DirHandle& dir);
  /// Whether the real folder at `p` holds nothing, as the overlay shows it.
  SysResult<bool> isEmptyDir(const Place& p);
  SysResult<bool> isInside(const DirHandle& dir, const DirKey& folder);
  SysStatus move(const DirHandle& fromDir, const DirKey& fromKey, const std::string& fromName,
                 const Place& src, const FileInfo& srcInfo, const DirHandle& toDir,
                 const DirKey& toKey, const std::string& toName);

  FileSystem& base_;
  std::unordered_map<DirKey, Node, DirKeyHash> nodes_;
  /// The folder of each open descriptor, asked once per handle (by descriptor number).
  std::vector<DirKey> keys_;
  std::vector<bool> keyKnown_;
  std::shared_ptr<DirHandle> root_;
  std::uint64_t nextInode_;
};

}  // namespace cyrfix
