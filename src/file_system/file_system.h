#pragma once
/// The one door to the operating system. Every system call of the walk, the rename and the
/// processed-files list goes through `FileSystem`, and it works on open directories and names
/// rather than on path strings: each call resolves a single name, so the cost of a call does
/// not grow with the depth of the tree, trees deeper than PATH_MAX work, and a directory that
/// someone swaps for a symbolic link in the middle of a walk cannot redirect a descent or a
/// merge outside the tree (children are opened with O_NOFOLLOW).
///
/// Callers keep path strings beside the handles only for what they print and for messages.
/// Tests wrap `PosixFileSystem` to inject faults (a full disk, a late clash, a file system
/// that folds composed and decomposed names together).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/expected.h"

namespace cyrfix {

/// An open directory. Owns its descriptor and closes it when it goes.
class DirHandle {
 public:
  DirHandle() = default;
  explicit DirHandle(int fd) : fd_(fd) {}
  DirHandle(DirHandle&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), namesRead_(std::exchange(other.namesRead_, false)) {}
  DirHandle& operator=(DirHandle&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
      namesRead_ = std::exchange(other.namesRead_, false);
    }
    return *this;
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() { reset(); }

  int fd() const { return fd_; }

  /// Whether names were read through this handle before, which leaves its position past the
  /// first entry: the file system then starts the next reading from the top again, and a
  /// fresh handle (every listing's) costs no extra call.
  bool namesRead() const { return namesRead_; }
  void setNamesRead() const { namesRead_ = true; }

 private:
  void reset();
  int fd_ = -1;
  mutable bool namesRead_ = false;
};

/// A failed system call: the operation word used in messages ("open", "read", "write",
/// "close", "rename", ...) and the errno value.
struct SysError {
  const char* op;
  int err;
  /// Compares the words, not their addresses: one literal need not have one address in two
  /// files (under AddressSanitizer it does not).
  bool operator==(const SysError& other) const {
    return err == other.err && std::string_view(op) == std::string_view(other.op);
  }
};

/// Empty on success.
using SysStatus = std::optional<SysError>;

template <class T>
using SysResult = Expected<T, SysError>;

/// What a query of one entry reports.
struct FileInfo {
  bool isDir = false;
  bool isSymlink = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// The mount the entry was reached through (its own, for a mount point). A bind mount shows
  /// a folder a second time under the same device number, and the system refuses a move
  /// between the two places all the same: only this tells them apart. Where the system cannot
  /// say, the device number; so compare it only with another FileInfo's.
  std::uint64_t mountId = 0;
  std::uint32_t mode = 0;  // the full st_mode
  std::uint32_t uid = 0;   // the owner
  std::int64_t size = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  /// Opens the start path for reading its names. Symbolic links in the path are followed.
  /// It is opened without O_DIRECTORY, so that a path naming a file fails only when its names
  /// are read, as the listing's messages expect.
  virtual SysResult<DirHandle> openPath(const std::string& path) = 0;

  /// Opens the entry `name` of `dir` for reading its names, without following a symbolic link
  /// at `name` (ELOOP) and without O_DIRECTORY (a file fails at readNames with ENOTDIR).
  virtual SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) = 0;

  /// Opens the directory `name` of `dir` only to move entries into it and query them (the
  /// receiving folder of a merge): for search, where the system allows it, so that a folder
  /// that may be written and searched but not read can still receive. Does not follow a
  /// symbolic link at `name`.
  virtual SysResult<DirHandle> openSearchDirAt(const DirHandle& dir, const std::string& name) = 0;

  /// Reads every entry name of `dir` except "." and "..", in the order the system returns them.
  /// Always from the first entry, however much of `dir` was read before: a handle that a
  /// listing has read to its end must still show every name to a later check.
  virtual SysResult<std::vector<std::string>> readNames(const DirHandle& dir) = 0;

  /// Queries `name` in `dir`, following a symbolic link at `name` when `follow` is set.
  virtual SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name,
                                     bool follow) = 0;

  /// Whether this process, by its effective ids, may use `name` of `dir` as `mode` (R_OK,
  /// W_OK, X_OK or a combination) asks: the system decides, bits, access lists, privileges and
  /// a read-only file system included (op "access"). "." asks about `dir` itself.
  virtual SysStatus accessAt(const DirHandle& dir, const std::string& name, int mode) = 0;

  /// Reads the target of the symbolic link `name` of `dir` (op "readlink"; EINVAL when `name`
  /// is no link). The walk itself never needs it; a file system that keeps moves in memory
  /// does, to follow a link from where the link now stands.
  virtual SysResult<std::string> readLinkAt(const DirHandle& dir, const std::string& name) = 0;

  /// Renames `fromName` in `fromDir` to `toName` in `toDir`, failing with EEXIST rather than
  /// replacing anything that exists at the target.
  virtual SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                                    const DirHandle& toDir, const std::string& toName) = 0;

  /// Renames `fromName` to `toName` in `dir` with the plain rename, which may replace. Only for
  /// moving an entry to another spelling of its own name on a file system that folds spellings
  /// together, once the caller has found that `toName` leads to that very entry and to no
  /// separate one: such a file system refuses the no-replace rename there.
  virtual SysStatus renameSameEntry(const DirHandle& dir, const std::string& fromName,
                                    const std::string& toName) = 0;

  /// Removes the empty directory `name` of `dir`.
  virtual SysStatus removeDirAt(const DirHandle& dir, const std::string& name) = 0;

  /// Removes the non-directory `name` of `dir`.
  virtual SysStatus removeFileAt(const DirHandle& dir, const std::string& name) = 0;

  /// Makes the folder `name` in `dir` with exactly the permission bits of `mode` (& 07777, not
  /// reduced by the umask), failing with EEXIST when anything stands there (op "mkdir"). The
  /// walk never makes a folder: the undo of a merge brings back the folder the merge removed.
  virtual SysStatus makeDirAt(const DirHandle& dir, const std::string& name,
                              std::uint32_t mode) = 0;

  /// Reads the whole file `name` of `dir`. A symbolic link at `name` is not followed: the open
  /// fails with ELOOP. A file longer than `maxBytes` fails with EFBIG, after reading at most
  /// one byte more than that. Fails with op "open" or "read".
  virtual SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                            std::size_t maxBytes) = 0;

  /// Replaces the content of the file `name` of `dir` with `bytes`, atomically: the text goes
  /// to a new hidden temporary file that is then renamed over `name`, so that a failure at any
  /// point leaves the old file exactly as it was and no temporary file behind. An existing file
  /// keeps its permission bits; a new one gets 0666 less the umask. An existing file that may
  /// not be written fails with op "open", and so does a symbolic link at `name` (ELOOP): the
  /// save never writes through a link. Other ops: "write", "close", "rename".
  virtual SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                                  std::string_view bytes) = 0;
};

/// The process's file-creation mask, asked once (asking changes it for a moment, and it never
/// changes during a run): a new list's bits are 0666 less this mask.
std::uint32_t processUmask();

/// The real file system (openat, statx or fstatat, faccessat, readlinkat, getdents, renameat2
/// or renameatx_np, unlinkat).
FileSystem& posixFileSystem();

}  // namespace cyrfix
