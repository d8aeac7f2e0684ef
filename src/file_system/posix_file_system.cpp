#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "file_system/file_system.h"

#if defined(__linux__)
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#endif

// The no-replace rename comes from the platform: renameat2(RENAME_NOREPLACE) on Linux and
// renameatx_np(RENAME_EXCL) on macOS. CYRFIX_PORTABLE_RENAME forces the checked fallback
// (look, then rename) that every other system, and a file system refusing the flag, gets; the
// build can turn it on so that the fallback is compiled and tested on Linux too.
#if !defined(CYRFIX_PORTABLE_RENAME) && defined(__linux__) && defined(RENAME_NOREPLACE)
#define CYRFIX_HAVE_RENAMEAT2 1
#elif !defined(CYRFIX_PORTABLE_RENAME) && defined(__APPLE__)
#define CYRFIX_HAVE_RENAMEATX_NP 1
#endif

// The mount id of an entry comes from statx (Linux 5.8); elsewhere the device number stands in.
#if defined(__linux__) && defined(STATX_MNT_ID)
#define CYRFIX_HAVE_STATX_MNT_ID 1
#endif

// On Linux the names are read with getdents64 straight into one reused buffer: no DIR stream,
// no extra descriptor, no fstat. Elsewhere the portable readdir on a duplicate descriptor.
#if !defined(CYRFIX_PORTABLE_READDIR) && defined(__linux__) && defined(SYS_getdents64)
#define CYRFIX_HAVE_GETDENTS64 1
#endif

namespace cyrfix {

void DirHandle::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

#if !defined(CYRFIX_HAVE_STATX_MNT_ID)
FileInfo toFileInfo(const struct stat& st) {
  FileInfo info;
  info.isDir = S_ISDIR(st.st_mode);
  info.isSymlink = S_ISLNK(st.st_mode);
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.mountId = info.device;
  info.mode = static_cast<std::uint32_t>(st.st_mode);
  info.uid = static_cast<std::uint32_t>(st.st_uid);
  info.size = static_cast<std::int64_t>(st.st_size);
  return info;
}
#else
// The query of an entry with its mount id: statx costs what fstatat costs (the kernel serves
// both from one routine), and glibc answers it with fstatat on a kernel without statx, without
// the mount id, which then falls back to the device number.
constexpr unsigned kStatxFields = STATX_BASIC_STATS | STATX_MNT_ID;

FileInfo toFileInfo(const struct statx& stx) {
  FileInfo info;
  info.isDir = S_ISDIR(stx.stx_mode);
  info.isSymlink = S_ISLNK(stx.stx_mode);
  info.device = static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
  info.inode = static_cast<std::uint64_t>(stx.stx_ino);
  info.mountId = (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : info.device;
  info.mode = stx.stx_mode;
  info.uid = stx.stx_uid;
  info.size = static_cast<std::int64_t>(stx.stx_size);
  return info;
}
#endif

// Opening a folder only to move entries into it needs no right to read its names: search
// only, where the system has such an open (O_PATH on Linux, O_SEARCH or O_EXEC elsewhere).
#if defined(O_PATH)
constexpr int kSearchOnly = O_PATH;
#elif defined(O_SEARCH)
constexpr int kSearchOnly = O_SEARCH;
#elif defined(O_EXEC)
constexpr int kSearchOnly = O_EXEC;
#else
constexpr int kSearchOnly = O_RDONLY;
#endif

// The buffer for the names of a directory and for the first read of a list (larger than the
// list of a directory of a thousand renamed entries).
constexpr size_t kBufferSize = 64 * 1024;

// Who this process is, asked once: every save needs it, and the answers never change during a
// run (nothing here calls setuid).
struct ProcessIds {
  pid_t pid;
  uid_t euid;
  gid_t egid;
};
const ProcessIds& ids() {
  static const ProcessIds cached{::getpid(), ::geteuid(), ::getegid()};
  return cached;
}

// Whether the file `fd` just made differs in owner or group from `old`, the file it replaces.
// On Linux a new file belongs to the effective user and group (or to the directory's group
// under a set-group-ID directory, where the old list normally has that group too and a
// repeated chown is harmless), so no query of the new file is needed. BSD and macOS give a
// new file its directory's group: there the new file is asked.
bool ownerDiffers(const struct stat& old, int fd) {
#if defined(__linux__)
  (void)fd;
  return old.st_uid != ids().euid || old.st_gid != ids().egid;
#else
  struct stat made;
  return ::fstat(fd, &made) == 0 && (made.st_uid != old.st_uid || made.st_gid != old.st_gid);
#endif
}

class PosixFileSystem final : public FileSystem {
 public:
  SysResult<DirHandle> openPath(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return unexpected(SysError{"open", errno});
    return DirHandle(fd);
  }

  SysResult<DirHandle> openDirAt(const DirHandle& dir, const std::string& name) override {
    int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return unexpected(SysError{"open", errno});
    return DirHandle(fd);
  }

  SysResult<DirHandle> openSearchDirAt(const DirHandle& dir, const std::string& name) override {
    int fd = ::openat(dir.fd(), name.c_str(), kSearchOnly | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return unexpected(SysError{"open", errno});
    return DirHandle(fd);
  }

  SysResult<std::vector<std::string>> readNames(const DirHandle& dir) override {
    std::vector<std::string> names;
#if defined(CYRFIX_HAVE_GETDENTS64)
    ensureBuffer();
    // A handle read before stands where that reading ended: start again from the top.
    if (dir.namesRead() && ::lseek(dir.fd(), 0, SEEK_SET) < 0) {
      return unexpected(SysError{"readdirent", errno});
    }
    dir.setNamesRead();
    for (;;) {
      long n = ::syscall(SYS_getdents64, dir.fd(), buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return unexpected(SysError{"readdirent", errno});
      }
      if (n == 0) break;
      for (long pos = 0; pos < n;) {
        // struct linux_dirent64: d_ino (8), d_off (8), d_reclen (2), d_type (1), d_name.
        unsigned short reclen;
        std::memcpy(&reclen, buffer_.data() + pos + 16, sizeof reclen);
        const char* name = buffer_.data() + pos + 19;
        if (!isDotOrDotDot(name)) names.emplace_back(name);
        pos += reclen;
      }
    }
#else
    int fd = ::dup(dir.fd());
    if (fd < 0) return unexpected(SysError{"readdirent", errno});
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      int err = errno;
      ::close(fd);
      return unexpected(SysError{"readdirent", err});
    }
    // The duplicate shares the position of `dir`, where its last reading ended.
    ::rewinddir(stream);
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        int err = errno;
        ::closedir(stream);
        if (err != 0) return unexpected(SysError{"readdirent", err});
        break;
      }
      if (!isDotOrDotDot(entry->d_name)) names.emplace_back(entry->d_name);
    }
#endif
    return names;
  }

  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
#if defined(CYRFIX_HAVE_STATX_MNT_ID)
    struct statx stx;
    if (::statx(dir.fd(), name.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, kStatxFields, &stx) !=
        0) {
      return unexpected(SysError{follow ? "stat" : "lstat", errno});
    }
    return toFileInfo(stx);
#else
    struct stat st;
    if (::fstatat(dir.fd(), name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
      return unexpected(SysError{follow ? "stat" : "lstat", errno});
    }
    return toFileInfo(st);
#endif
  }

  SysStatus accessAt(const DirHandle& dir, const std::string& name, int mode) override {
    if (::faccessat(dir.fd(), name.c_str(), mode, AT_EACCESS) != 0) {
      return SysError{"access", errno};
    }
    return std::nullopt;
  }

  SysResult<std::string> readLinkAt(const DirHandle& dir, const std::string& name) override {
    // A link's target is at most PATH_MAX bytes on Linux and macOS; a longer answer is cut
    // off, which readlinkat reports by filling the whole buffer.
    std::string target(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlinkat(dir.fd(), name.c_str(), target.data(), target.size());
    if (n < 0) return unexpected(SysError{"readlink", errno});
    if (static_cast<size_t>(n) >= target.size())
      return unexpected(SysError{"readlink", ENAMETOOLONG});
    target.resize(static_cast<size_t>(n));
    return target;
  }

  SysStatus renameNoReplace(const DirHandle& fromDir, const std::string& fromName,
                            const DirHandle& toDir, const std::string& toName) override {
    // Set when the flag was just refused with EINVAL, which is also the answer to a genuinely
    // invalid move; the fallback's own rename then tells the two apart (below).
    [[maybe_unused]] bool unconfirmedRefusal = false;
#if defined(CYRFIX_HAVE_RENAMEAT2) || defined(CYRFIX_HAVE_RENAMEATX_NP)
    if (!refusesFlag(toDir)) {
#if defined(CYRFIX_HAVE_RENAMEAT2)
      const int done =
          ::renameat2(fromDir.fd(), fromName.c_str(), toDir.fd(), toName.c_str(), RENAME_NOREPLACE);
#else
      const int done =
          ::renameatx_np(fromDir.fd(), fromName.c_str(), toDir.fd(), toName.c_str(), RENAME_EXCL);
#endif
      if (done == 0) return std::nullopt;
      // EINVAL (ENOSYS on a kernel without the call, ENOTSUP on some file systems) is how a
      // file system refuses the flag; the fallback below then decides, and gives EINVAL again
      // for a genuinely invalid move.
      const int err = errno;
      if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return SysError{"rename", err};
      if (err == EINVAL) {
        unconfirmedRefusal = true;
      } else {
        rememberRefusal(toDir);  // never the answer to a move as such
      }
    }
#endif
    // Checked fallback: look, then rename. Another process could create the target between
    // the two calls; no portable call closes that gap.
    struct stat st;
    if (::fstatat(toDir.fd(), toName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return SysError{"rename", EEXIST};
    }
    if (errno != ENOENT) return SysError{"rename", errno};
    const int err =
        ::renameat(fromDir.fd(), fromName.c_str(), toDir.fd(), toName.c_str()) == 0 ? 0 : errno;
#if defined(CYRFIX_HAVE_RENAMEAT2) || defined(CYRFIX_HAVE_RENAMEATX_NP)
    // The system checks a move's validity (a directory moved into itself gives EINVAL) before
    // it hands the rename to the file system, which alone may refuse the flag; the same move
    // without the flag passes the same checks in the same order. So when the plain rename
    // succeeds, or fails with anything but EINVAL, the move was valid and the EINVAL before
    // it was the file system refusing the flag. When it fails with EINVAL again, the move
    // itself was invalid, and nothing is learnt about the file system.
    if (unconfirmedRefusal && err != EINVAL) rememberRefusal(toDir);
#endif
    if (err != 0) return SysError{"rename", err};
    return std::nullopt;
  }

  SysStatus renameSameEntry(const DirHandle& dir, const std::string& fromName,
                            const std::string& toName) override {
    if (::renameat(dir.fd(), fromName.c_str(), dir.fd(), toName.c_str()) != 0) {
      return SysError{"rename", errno};
    }
    return std::nullopt;
  }

  SysStatus removeDirAt(const DirHandle& dir, const std::string& name) override {
    if (::unlinkat(dir.fd(), name.c_str(), AT_REMOVEDIR) != 0) return SysError{"unlinkat", errno};
    return std::nullopt;
  }

  SysStatus removeFileAt(const DirHandle& dir, const std::string& name) override {
    if (::unlinkat(dir.fd(), name.c_str(), 0) != 0) return SysError{"unlinkat", errno};
    return std::nullopt;
  }

  SysStatus makeDirAt(const DirHandle& dir, const std::string& name, std::uint32_t mode) override {
    const mode_t bits = static_cast<mode_t>(mode) & 07777;
    if (::mkdirat(dir.fd(), name.c_str(), bits) != 0) return SysError{"mkdir", errno};
    // mkdir takes the umask off, and the set-group-ID bit follows the parent folder rather
    // than `mode`: the folder comes back with the bits it had, so set them where they differ.
    struct stat st;
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (st.st_mode & 07777) == bits) {
      return std::nullopt;
    }
    const int fd =
        ::openat(dir.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return SysError{"mkdir", errno};
    const int changed = ::fchmod(fd, bits) == 0 ? 0 : errno;
    ::close(fd);
    if (changed != 0) return SysError{"mkdir", changed};
    return std::nullopt;
  }

  SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                    size_t maxBytes) override {
    // O_NONBLOCK: a FIFO under the list's name must not hang the walk. O_NOFOLLOW: a link
    // there must not lead the reading anywhere else (/dev/zero, another folder's list).
    int fd = ::openat(dir.fd(), name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return unexpected(SysError{"open", errno});
    // No fstat for the size: lists are small, so one read into the buffer that the listing
    // reuses takes the whole file, and a short read of a regular file is its end. Only a list
    // that fills the buffer is read on, in doubling steps. (A FIFO gives what its writer has
    // written so far.)
    ensureBuffer();
    std::string data;
    size_t want = std::min(buffer_.size(), maxBytes + 1);
    char* into = buffer_.data();
    for (;;) {
      ssize_t n = ::read(fd, into, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd);
        return unexpected(SysError{"read", err});
      }
      if (into == buffer_.data()) {
        data.assign(into, static_cast<size_t>(n));
      } else {
        data.resize(data.size() - want + static_cast<size_t>(n));
      }
      if (data.size() > maxBytes) {
        ::close(fd);
        return unexpected(SysError{"read", EFBIG});
      }
      if (static_cast<size_t>(n) < want) break;
      // Doubles the room, so that a large list takes few reads, but never asks for more than
      // one byte past the limit: a file that never ends (a device) is caught there.
      const size_t have = data.size();
      want = std::min(have, maxBytes + 1 - have);
      data.resize(have + want);
      into = data.data() + have;
    }
    ::close(fd);
    return data;
  }

  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override {
    const mode_t mask = static_cast<mode_t>(processUmask());
    mode_t mode = 0666 & ~mask;
    struct stat st;
    bool existed = false;
    if (::fstatat(dir.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      existed = true;
      if (S_ISDIR(st.st_mode)) return SysError{"open", EISDIR};
      if (S_ISLNK(st.st_mode)) return SysError{"open", ELOOP};
      // A list that may not be written (a read-only file, a read-only file system) stays
      // as it is, and the save fails as the in-place write would have.
      if (::faccessat(dir.fd(), name.c_str(), W_OK, AT_EACCESS) != 0) {
        return SysError{"open", errno};
      }
      mode = st.st_mode & 0777;
    } else if (errno != ENOENT) {
      return SysError{"open", errno};
    }

    std::string tempName;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
      // The walk passes over names that begin with ".", so a temporary file left behind by
      // a killed run is never taken for a user's file.
      tempName = "." + name + ".tmp" + std::to_string(ids().pid) + "." + std::to_string(attempt);
      fd = ::openat(dir.fd(), tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0 && (errno != EEXIST || attempt >= 100)) return SysError{"open", errno};
    }
    auto fail = [&](const char* op, int err) -> SysStatus {
      if (fd >= 0) ::close(fd);
      ::unlinkat(dir.fd(), tempName.c_str(), 0);
      return SysError{op, err};
    };
    // The in-place write kept the owner; the new file must too. Otherwise a list that root
    // rewrote (under sudo, say) could no longer be written by its owner, whose next run would
    // stop there. Only root may give a file away: for anyone else keep at least the group,
    // and a refusal is not worth failing the save for.
    if (existed && ownerDiffers(st, fd) && ::fchown(fd, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Left to the new owner: the process that wrote it can still read and write it.
    }
    if ((mode & ~mask) != mode && ::fchmod(fd, mode) != 0) return fail("open", errno);
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(fd, data, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail("write", errno);
      }
      data += n;
      left -= static_cast<size_t>(n);
    }
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("close", errno);
    if (::renameat(dir.fd(), tempName.c_str(), dir.fd(), name.c_str()) != 0) {
      return fail("rename", errno);
    }
    return std::nullopt;
  }

 private:
  void ensureBuffer() {
    if (buffer_.empty()) buffer_.resize(kBufferSize);
  }

  // Reused by every listing and every reading of a list, so that neither allocates per call.
  std::vector<char> buffer_;

#if defined(CYRFIX_HAVE_RENAMEAT2) || defined(CYRFIX_HAVE_RENAMEATX_NP)
  // A file system that refuses the no-replace flag (FUSE, many network shares) refuses it for
  // every rename, so it is asked once: afterwards its renames go straight to the checked
  // fallback instead of paying a failed call (a round trip to a FUSE daemon or a server) each.
  // The file system is known by the device of the directory that receives the entry; the
  // source directory is on the same one, as a rename across file systems fails (EXDEV) before
  // any file system sees the flag. Until a file system has refused, nothing is asked at all.
  bool refusesFlag(const DirHandle& dir) const {
    if (refusingDevices_.empty()) return false;
    const std::optional<std::uint64_t> device = deviceOf(dir.fd());
    return device && std::ranges::find(refusingDevices_, *device) != refusingDevices_.end();
  }

  void rememberRefusal(const DirHandle& dir) {
    const std::optional<std::uint64_t> device = deviceOf(dir.fd());
    if (device && std::ranges::find(refusingDevices_, *device) == refusingDevices_.end()) {
      refusingDevices_.push_back(*device);
    }
  }

  // The device of the open directory `fd`. On Linux statx asks for no field (the device comes
  // with every answer) and may answer from the kernel's cache, so that a FUSE daemon is not
  // asked; fstat where statx is missing.
  static std::optional<std::uint64_t> deviceOf(int fd) {
#if defined(__linux__) && defined(STATX_BASIC_STATS)
    struct statx stx;
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &stx) == 0) {
      return static_cast<std::uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    }
#endif
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_dev);
  }

  // The devices whose file systems refused the flag: one or two in practice.
  std::vector<std::uint64_t> refusingDevices_;
#endif
};

}  // namespace

std::uint32_t processUmask() {
  static const mode_t mask = [] {
    mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }();
  return mask;
}

FileSystem& posixFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace cyrfix
