/*
 * Turns errno values and failed operations into the one-line messages the tool prints.
 * errnoDescription looks a number up in a fixed table of lower-case texts instead of asking the C
 * library, so the wording is the same on every platform. fileSystemError and renameError put the
 * operation and path in front of the description ("OP PATH: DESCRIPTION"). readDirError leaves the
 * path out of its message and stores it in unnamedPath. withPath later puts that path back into
 * the same form.
 */
#include "shared/error.h"

#include <cerrno>

namespace cyrfix {
namespace {

// One table row: an errno constant from <cerrno> and its fixed text. Rows are searched in order,
// so when two names share a value, the earlier row is the one that gets used.
struct ErrnoText {
  int number;
  const char* text;
};

// BSD/macOS wording, lower case. Where Linux and macOS share a value under two names
// (EWOULDBLOCK and EAGAIN, say) the first row wins. Linux-only numbers carry glibc's wording
// in lower case; every name is guarded so that the table builds on both platforms.
constexpr ErrnoText kErrnoTexts[] = {
    {EPERM, "operation not permitted"},
    {ENOENT, "no such file or directory"},
    {ESRCH, "no such process"},
    {EINTR, "interrupted system call"},
    {EIO, "input/output error"},
    {ENXIO, "device not configured"},
    {E2BIG, "argument list too long"},
    {ENOEXEC, "exec format error"},
    {EBADF, "bad file descriptor"},
    {ECHILD, "no child processes"},
    {EDEADLK, "resource deadlock avoided"},
    {ENOMEM, "cannot allocate memory"},
    {EACCES, "permission denied"},
    {EFAULT, "bad address"},
    {ENOTBLK, "block device required"},
    {EBUSY, "resource busy"},
    {EEXIST, "file exists"},
    {EXDEV, "cross-device link"},
    {ENODEV, "operation not supported by device"},
    {ENOTDIR, "not a directory"},
    {EISDIR, "is a directory"},
    {EINVAL, "invalid argument"},
    {ENFILE, "too many open files in system"},
    {EMFILE, "too many open files"},
    {ENOTTY, "inappropriate ioctl for device"},
    {ETXTBSY, "text file busy"},
    {EFBIG, "file too large"},
    {ENOSPC, "no space left on device"},
    {ESPIPE, "illegal seek"},
    {EROFS, "read-only file system"},
    {EMLINK, "too many links"},
    {EPIPE, "broken pipe"},
    {EDOM, "numerical argument out of domain"},
    {ERANGE, "result too large"},
    {EAGAIN, "resource temporarily unavailable"},
    {EINPROGRESS, "operation now in progress"},
    {EALREADY, "operation already in progress"},
    {ENOTSOCK, "socket operation on non-socket"},
    {EDESTADDRREQ, "destination address required"},
    {EMSGSIZE, "message too long"},
    {EPROTOTYPE, "protocol wrong type for socket"},
    {ENOPROTOOPT, "protocol not available"},
    {EPROTONOSUPPORT, "protocol not supported"},
    {ESOCKTNOSUPPORT, "socket type not supported"},
    {ENOTSUP, "operation not supported"},
    {EOPNOTSUPP, "operation not supported on socket"},
    {EPFNOSUPPORT, "protocol family not supported"},
    {EAFNOSUPPORT, "address family not supported by protocol family"},
    {EADDRINUSE, "address already in use"},
    {EADDRNOTAVAIL, "can't assign requested address"},
    {ENETDOWN, "network is down"},
    {ENETUNREACH, "network is unreachable"},
    {ENETRESET, "network dropped connection on reset"},
    {ECONNABORTED, "software caused connection abort"},
    {ECONNRESET, "connection reset by peer"},
    {ENOBUFS, "no buffer space available"},
    {EISCONN, "socket is already connected"},
    {ENOTCONN, "socket is not connected"},
    {ESHUTDOWN, "can't send after socket shutdown"},
    {ETOOMANYREFS, "too many references: can't splice"},
    {ETIMEDOUT, "operation timed out"},
    {ECONNREFUSED, "connection refused"},
    {ELOOP, "too many levels of symbolic links"},
    {ENAMETOOLONG, "file name too long"},
    {EHOSTDOWN, "host is down"},
    {EHOSTUNREACH, "no route to host"},
    {ENOTEMPTY, "directory not empty"},
#ifdef EPROCLIM
    {EPROCLIM, "too many processes"},
#endif
    {EUSERS, "too many users"},
    {EDQUOT, "disc quota exceeded"},
    {ESTALE, "stale NFS file handle"},
    {EREMOTE, "too many levels of remote in path"},
#ifdef EBADRPC
    {EBADRPC, "RPC struct is bad"},
    {ERPCMISMATCH, "RPC version wrong"},
    {EPROGUNAVAIL, "RPC prog. not avail"},
    {EPROGMISMATCH, "program version wrong"},
    {EPROCUNAVAIL, "bad procedure for program"},
#endif
    {ENOLCK, "no locks available"},
    {ENOSYS, "function not implemented"},
#ifdef EFTYPE
    {EFTYPE, "inappropriate file type or format"},
#endif
#ifdef EAUTH
    {EAUTH, "authentication error"},
    {ENEEDAUTH, "need authenticator"},
#endif
#ifdef EPWROFF
    {EPWROFF, "device power is off"},
    {EDEVERR, "device error"},
#endif
    {EOVERFLOW, "value too large to be stored in data type"},
#ifdef EBADEXEC
    {EBADEXEC, "bad executable (or shared library)"},
    {EBADARCH, "bad CPU type in executable"},
    {ESHLIBVERS, "shared library version mismatch"},
    {EBADMACHO, "malformed Mach-o file"},
#endif
    {ECANCELED, "operation canceled"},
    {EIDRM, "identifier removed"},
    {ENOMSG, "no message of desired type"},
    {EILSEQ, "illegal byte sequence"},
#ifdef ENOATTR
    {ENOATTR, "attribute not found"},
#endif
    {EBADMSG, "bad message"},
    {EMULTIHOP, "multihop attempted"},
    {ENODATA, "no message available on STREAM"},
    {ENOLINK, "link has been severed"},
    {ENOSR, "no STREAM resources"},
    {ENOSTR, "not a STREAM"},
    {EPROTO, "protocol error"},
    {ETIME, "STREAM ioctl timeout"},
    {EOWNERDEAD, "previous owner died"},
    {ENOTRECOVERABLE, "state not recoverable"},
#ifdef EQFULL
    {EQFULL, "interface output queue is full"},
#endif
#ifdef ECHRNG
    // Numbers that only Linux defines.
    {ECHRNG, "channel number out of range"},
    {EL2NSYNC, "level 2 not synchronized"},
    {EL3HLT, "level 3 halted"},
    {EL3RST, "level 3 reset"},
    {ELNRNG, "link number out of range"},
    {EUNATCH, "protocol driver not attached"},
    {ENOCSI, "no CSI structure available"},
    {EL2HLT, "level 2 halted"},
    {EBADE, "invalid exchange"},
    {EBADR, "invalid request descriptor"},
    {EXFULL, "exchange full"},
    {ENOANO, "no anode"},
    {EBADRQC, "invalid request code"},
    {EBADSLT, "invalid slot"},
    {EBFONT, "bad font file format"},
    {ENONET, "machine is not on the network"},
    {ENOPKG, "package not installed"},
    {EADV, "advertise error"},
    {ESRMNT, "srmount error"},
    {ECOMM, "communication error on send"},
    {EDOTDOT, "RFS specific error"},
    {ENOTUNIQ, "name not unique on network"},
    {EBADFD, "file descriptor in bad state"},
    {EREMCHG, "remote address changed"},
    {ELIBACC, "can not access a needed shared library"},
    {ELIBBAD, "accessing a corrupted shared library"},
    {ELIBSCN, ".lib section in a.out corrupted"},
    {ELIBMAX, "attempting to link in too many shared libraries"},
    {ELIBEXEC, "cannot exec a shared library directly"},
    {ERESTART, "interrupted system call should be restarted"},
    {ESTRPIPE, "streams pipe error"},
    {EUCLEAN, "structure needs cleaning"},
    {ENOTNAM, "not a XENIX named type file"},
    {ENAVAIL, "no XENIX semaphores available"},
    {EISNAM, "is a named type file"},
    {EREMOTEIO, "remote I/O error"},
    {ENOMEDIUM, "no medium found"},
    {EMEDIUMTYPE, "wrong medium type"},
    {ENOKEY, "required key not available"},
    {EKEYEXPIRED, "key has expired"},
    {EKEYREVOKED, "key has been revoked"},
    {EKEYREJECTED, "key was rejected by service"},
    {ERFKILL, "operation not possible due to RF-kill"},
    {EHWPOISON, "memory page has hardware error"},
#endif
};

}  // namespace

// A linear scan of the table: the first row whose number matches gives the text. Where two
// constants share a value, as ENOTSUP and EOPNOTSUPP do on Linux, the earlier row wins, so that
// number reads "operation not supported". Zero, negative and unlisted numbers match no row.
std::string errnoDescription(int err) {
  for (const ErrnoText& row : kErrnoTexts) {
    if (row.number == err) return row.text;
  }
  // The fallback keeps the number visible rather than failing: 9999 gives "errno 9999", -3 gives
  // "errno -3".
  return "errno " + std::to_string(err);
}

// The message is op, one space, path, ": ", then the description. An empty path still keeps both
// separators, so "open" with "" gives "open : no such file or directory". unnamedPath stays empty,
// so withPath returns this message unchanged. The extra 40 bytes reserved cover the separators and
// a typical description; a longer text only makes the string grow.
Error fileSystemError(std::string_view op, std::string_view path, int err) {
  std::string message;
  message.reserve(op.size() + path.size() + 40);
  message.append(op).append(" ").append(path).append(": ").append(errnoDescription(err));
  return Error{std::move(message)};
}

// Both paths, joined by one space, fill the single PATH slot of fileSystemError. So "a/x" and
// "a/y" with EEXIST give "rename a/x a/y: file exists".
Error renameError(std::string_view from, std::string_view to, int err) {
  std::string paths;
  paths.reserve(from.size() + to.size() + 1);
  paths.append(from).append(" ").append(to);
  return fileSystemError("rename", paths, err);
}

namespace {
// readDirError writes this prefix and withPath tests for it, so the two always agree on the
// operation name.
constexpr std::string_view kReadDirOp = "readdirent";
}  // namespace

// The message carries no path and stays fixed, as "readdirent: not a directory". The directory's
// path goes only into unnamedPath, for callers that want it named through withPath.
Error readDirError(std::string_view path, int err) {
  Error error;
  error.message.append(kReadDirOp).append(": ").append(errnoDescription(err));
  error.unnamedPath = path;
  return error;
}

// An empty unnamedPath means the message either already names its path or has none, so it is
// returned as it is. Otherwise the path is put where the message's form expects it.
std::string Error::withPath() const {
  if (unnamedPath.empty()) return message;
  std::string named;
  // Both the operation name and the ": " after it are checked, so only a message in readDirError's
  // exact form is rewritten. Any other message starting with those letters falls to the generic
  // branch.
  if (message.starts_with(kReadDirOp) && message.substr(kReadDirOp.size()).starts_with(": ")) {
    // The form of every other file-system message: "OP PATH: DESCRIPTION".
    named.append(kReadDirOp).append(" ").append(unnamedPath);
    // Whatever follows the operation name, ": DESCRIPTION", is kept unchanged after the path. So
    // "readdirent: not a directory" with "a/b" becomes "readdirent a/b: not a directory".
    named.append(message.substr(kReadDirOp.size()));
  } else {
    // Any other message gets the path as a prefix, as in "d/list.json: invalid character ...".
    named.append(unnamedPath).append(": ").append(message);
  }
  return named;
}

}  // namespace cyrfix
