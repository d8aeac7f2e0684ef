#pragma once
/// A file system that reads the real tree and keeps every change in memory: what a run would
/// do, with nothing on disk created, changed or removed. The walk runs through it unchanged and
/// sees, call by call, what it would see after the real moves: renamed entries under their new
/// names, the contents of a merged folder in the folder that received them, the lists it would
/// have saved, and the refusals the real calls would meet.
///
/// Every real call it makes goes through the base file system and only reads: opening for
/// reading or search, querying an entry, reading names, a link's target or a file, and asking
/// whether this process may write or search a real folder.
///
/// Every folder the walk meets is a real folder (moves only carry existing entries elsewhere),
/// so a virtual folder is known by the device and inode of its real folder, and each handle is
/// a real descriptor of that folder. Only folders whose names changed carry anything in memory:
/// per name, the entry moved in (its real folder and real name), the list saved in memory, or
/// the mark that the name is gone; every other name falls through to the real folder. Memory
/// grows with the changes, not with the tree.
///
/// Each change is refused as the system would refuse it, with its errno and at the same point
/// of its order of checks: a folder that may not be searched or written (asked of the system,
/// on the real folder, which has the bits the moved one would have), a folder moved to another
/// folder that may not be written itself (its ".." changes), an entry of a sticky folder that
/// belongs to someone else, a move between two mounts (told apart by mount id, so a bind mount
/// of the same file system counts) and a mount point that would move or go. A list saved in
/// memory belongs to this process and keeps its bits.
///
/// The one folder that is not real is a folder made in memory (makeDirAt, which the undo of a
/// merge needs): it holds only what moves into it, and its handles carry no descriptor at all
/// (a negative number that names it), so no real call ever sees them.
///
/// Descriptors stay few whatever the number of changes: a real folder that a change needs
/// later (the one an entry moved out of, the one a folder moved into) is kept as a path of real
/// names from a start folder, and opened again on demand into a small cache.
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
#include "file_system/real_folders.h"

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
  SysStatus makeDirAt(const DirHandle& dir, const std::string& name, std::uint32_t mode) override;
  SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                    std::size_t maxBytes) override;
  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override;

  /// How many folders and names carry a change in memory, and how many real folders are
  /// remembered (for measurements and tests).
  std::size_t changedFolders() const { return nodes_.size(); }
  std::size_t changedNames() const;
  std::size_t rememberedFolders() const { return folders_.remembered(); }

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

  /// A file that exists only in memory: a saved list. It belongs to this process.
  struct MemFile {
    std::string bytes;
    std::uint32_t mode;
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t mountId;
  };

  struct Node;

  /// What stands under one name of a changed folder. Kept small: a run that renames a million
  /// entries holds two of these per rename.
  struct Override {
    enum Kind : std::uint8_t { kRemoved, kReal, kMemory, kMemoryDir };
    Kind kind = kRemoved;
    /// kReal: the entry's name in its real folder, which is a key of that folder's overrides
    /// (an entry that leaves its real place marks that name there as gone), so it is not
    /// copied; keys stay where they are as long as the overlay lives.
    const std::string* realName = nullptr;
    /// kReal: the changed folder whose real folder holds the entry; empty for the folder that
    /// holds the override.
    Node* realFolder = nullptr;
    std::shared_ptr<const MemFile> file;  // kMemory
    Node* folder = nullptr;               // kMemoryDir: the folder made in memory
  };

  /// A folder with changes. Never forgotten while the overlay lives: overrides elsewhere
  /// point at it and at its keys.
  struct Node {
    std::unordered_map<std::string, Override> overrides;
    /// The folder itself, once an entry of it moved to another folder.
    RealFolders::Id self = RealFolders::kNone;
    /// Where the folder now stands, once it moved to another folder: its "..".
    RealFolders::Id parent = RealFolders::kNone;
    /// ... or the folder made in memory that it now stands in.
    Node* memoryParent = nullptr;
    /// A folder made in memory: nothing of it is real, every name it has is an override.
    bool memoryOnly = false;
    std::uint32_t mode = 0;     // memoryOnly: its st_mode
    DirKey key;                 // memoryOnly: its made-up device and inode
    std::uint64_t mountId = 0;  // memoryOnly: that of the folder it was made in
    int handle = 0;             // memoryOnly: the number its handles carry
  };

  /// Where a name of a virtual folder leads.
  struct Place {
    enum Kind : std::uint8_t { kMissing, kReal, kMemory, kFailed, kMemoryDir };
    Kind kind = kMissing;
    Node* folder = nullptr;                      // kMemoryDir: the folder made in memory
    const DirHandle* dir = nullptr;              // kReal: the real folder
    std::shared_ptr<DirHandle> held;             // kReal: keeps `dir` open when it was opened again
    RealFolders::Id dirId = RealFolders::kNone;  // kReal: `dir` as a real folder
    const std::string* name = nullptr;           // kReal: the real name
    const Override* override = nullptr;          // the override it comes from, if any
    const MemFile* file = nullptr;               // kMemory
    int err = 0;  // kFailed: the real folder could not be opened again
  };

  void noteOpened(const DirHandle& dir, const Place& p);
  SysResult<DirKey> keyOf(const DirHandle& dir);
  /// The folder made in memory that `dir` is a handle of, or none.
  Node* memoryFolderOf(const DirHandle& dir) const;
  /// A new handle of the folder made in memory `node`.
  DirHandle memoryHandle(const Node& node) const { return DirHandle(node.handle); }
  /// What the system says of the folder `dir` itself, a folder made in memory included.
  SysResult<FileInfo> folderInfo(const DirHandle& dir);
  /// Whether this process may use the folder `dir` as `mode` asks (X_OK, W_OK | X_OK).
  SysStatus folderAccess(const DirHandle& dir, int mode);
  /// Whether this process may use the folder made in memory `node` as `mode` asks: it made it,
  /// so its owner's bits decide, unless it is root.
  SysStatus mayUse(const Node& node, int mode) const;
  Node* nodeOf(const DirHandle& dir);
  Place place(const DirHandle& dir, const std::string& name);
  SysResult<FileInfo> lstatPlace(const Place& p);
  SysStatus mayTakeAway(const DirHandle& dir, const FileInfo& entry);
  SysStatus mayUse(const MemFile& file, int mode) const;
  SysResult<bool> isMountPoint(const Place& p, const FileInfo& info);
  SysResult<FileInfo> follow(const DirHandle& dir, const Place& link);
  SysResult<std::shared_ptr<DirHandle>> parentOf(const DirHandle& dir);
  /// Whether the real folder at `p` holds nothing, as the overlay shows it.
  SysResult<bool> isEmptyDir(const Place& p);
  /// Whether `dir` is `folder` or below it; `parent` is the folder that holds `folder`.
  SysResult<bool> isInside(const DirHandle& dir, const DirKey& folder, const DirHandle& parent);
  SysStatus move(const DirHandle& fromDir, const DirKey& fromKey, const std::string& fromName,
                 const Place& src, const FileInfo& srcInfo, const DirHandle& toDir,
                 const DirKey& toKey, const std::string& toName);

  FileSystem& base_;
  RealFolders folders_;
  std::unordered_map<DirKey, Node, DirKeyHash> nodes_;
  /// The folders made in memory, by the number their handles carry (-2 - index).
  std::vector<Node*> memoryFolders_;
  std::uint64_t nextInode_;
  /// Who this process is: the lists it saves are its own, and root passes every check of bits.
  std::uint32_t euid_;
};

}  // namespace cyrfix
