#pragma once
/// The real folders that a file system keeping changes in memory has met, and the way back to
/// each of them.
///
/// The overlay answers for folders by their real descriptors. This says which real folder each
/// open descriptor is, what the system says about that folder and whether this process may
/// search and write it (each asked once per descriptor: nothing on disk changes during a dry
/// run), and how to open a real folder again after the descriptor that met it is gone.
///
/// A folder is kept as its name in its real parent, and so on up to an anchor: a start folder,
/// held open while the overlay lives. Real folders never move during a dry run, so the path of
/// names stays good; it is followed one name at a time without following links, from the
/// nearest folder open at hand (the walk needs a folder again mostly beside the one it is in),
/// and the folder found at its end must be the one first met there (ESTALE when the tree
/// changed underneath).
///
/// Folders opened again wait in a small cache, so the descriptors held stay few however many
/// folders a run changes, and the memory kept grows with the folders still needed, not with the
/// tree: a folder is forgotten once no descriptor, folder below it, cache entry or holder
/// (`retain`) refers to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_system/file_system.h"

namespace cyrfix {

class RealFolders {
 public:
  using Id = std::uint32_t;
  static constexpr Id kNone = ~Id{0};
  /// How many folders opened again are kept open at once, beside the anchors.
  static constexpr std::size_t kCacheSize = 16;

  /// Opens through `base`, which must outlive this.
  explicit RealFolders(FileSystem& base) : base_(base) {}
  RealFolders(const RealFolders&) = delete;
  RealFolders& operator=(const RealFolders&) = delete;

  /// Notes a start folder just opened as `dir`: an anchor, of which another descriptor is kept
  /// (one per folder however often it is opened). A start path that names no folder this
  /// process may search makes none: nothing below it can be opened either.
  void openedStart(const DirHandle& dir);
  /// Notes that `dir` was just opened as the entry `name` (never "." or "..") of the real
  /// folder `parent`; with kNone, as a folder that is not known.
  void opened(const DirHandle& dir, Id parent, const std::string& name);
  /// The real folder of `dir`, as noted when it was opened; kNone when that is not known.
  Id idOf(const DirHandle& dir) const;

  /// What the system says about the folder of `dir` itself (its lstat, with its mount).
  SysResult<FileInfo> infoOf(const DirHandle& dir);
  /// Whether this process may use the folder of `dir` as `mode` (X_OK to search, W_OK | X_OK
  /// to write) asks, as the system answers (op "access").
  SysStatus access(const DirHandle& dir, int mode);

  /// The folder `id`, open: from the cache, or opened again along the shortest way from a
  /// folder open at hand: a folder in the cache above it (an anchor at the latest), or `near`
  /// (a descriptor noted here, which the caller holds open), up from it by ".." and down again.
  SysResult<std::shared_ptr<DirHandle>> open(Id id, const DirHandle* near = nullptr);
  /// Keeps `handle`, a descriptor of the folder `id` just opened, in the cache.
  void keep(Id id, DirHandle handle);
  /// The root folder "/", an anchor of its own (absolute targets of links start there).
  SysResult<std::shared_ptr<DirHandle>> root();

  /// A holder's reference: the folder is not forgotten until it is released.
  void retain(Id id);
  void release(Id id);

  /// How many folders are remembered (for tests and measurements).
  std::size_t remembered() const { return folders_.size() - free_.size(); }

 private:
  struct Folder {
    Id parent = kNone;        // none for an anchor
    std::uint32_t depth = 0;  // below its anchor
    std::uint32_t refs = 0;
    bool keyKnown = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t mountId = 0;
    std::string name;  // in `parent`
  };
  /// What is known of one open descriptor, by its number.
  struct Slot {
    Id folder = kNone;
    bool known = false;  // `info` asked
    FileInfo info;
    int searchErr = -1;  // -1 until asked
    int writeErr = -1;
  };
  struct Cached {
    Id id;
    std::shared_ptr<DirHandle> handle;
    std::uint64_t lastUse;
    bool pinned;  // an anchor
  };

  Id add(Id parent, const std::string& name);
  Slot* slot(const DirHandle& dir);
  void setSlot(const DirHandle& dir, Id id);
  std::shared_ptr<DirHandle> cached(Id id);
  std::shared_ptr<DirHandle> putInCache(Id id, DirHandle handle, bool pinned,
                                        const FileInfo* info = nullptr);
  Id anchorOf(DirHandle handle, const FileInfo& info);

  FileSystem& base_;
  std::vector<Folder> folders_;
  std::vector<Id> free_;
  std::vector<Slot> slots_;
  std::vector<Cached> cache_;
  std::uint64_t uses_ = 0;
  Id root_ = kNone;
};

}  // namespace cyrfix
