#include "journal/journal_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "shared/path.h"

namespace cyrfix::journal {
namespace {

/// How many later moments are tried when a journal of the same moment exists already.
constexpr int kMaxNameTries = 1000;

}  // namespace

JournalWriter::JournalWriter(FileSystem& fs, std::string startPath, bool dryRun)
    : fs_(fs), startPath_(std::move(startPath)), dryRun_(dryRun) {}

JournalWriter::~JournalWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void JournalWriter::setStart(const DirHandle& start) {
  if (start_) return;
  // A handle of its own: the walk may close its handle of the start folder whenever it likes.
  SysResult<FileInfo> info = fs_.statAt(start, ".", /*follow=*/false);
  SysResult<DirHandle> self = fs_.openSearchDirAt(start, ".");
  if (!info || !self) return;
  startId_ = Identity{info->device, info->inode};
  start_ = std::move(*self);
}

SysError JournalWriter::refuse(std::string what, int err) {
  if (failure_.empty()) failure_ = std::move(what);
  broken_ = true;
  return SysError{"journal", err};
}

std::string JournalWriter::journalPath() const {
  std::string name = id_;
  name += kJournalSuffix;
  return join(join(startPath_, kJournalFolder), name);
}

SysStatus JournalWriter::create() {
  const std::string folder(kJournalFolder);
  const std::string folderPath = join(startPath_, folder);
  auto folderFailure = [&](int err) {
    std::string what = "cannot make the journal in ";
    what.append(folderPath).append(": ").append(errnoDescription(err));
    return refuse(std::move(what), err);
  };
  if (!start_) return folderFailure(ENOENT);
  if (SysStatus made = fs_.makeDirAt(*start_, folder, 0777 & ~processUmask());
      made && made->err != EEXIST) {
    return folderFailure(made->err);
  }
  // Never through a link: a link there could send the journal anywhere.
  SysResult<DirHandle> dir = fs_.openDirAt(*start_, folder);
  if (!dir) return folderFailure(dir.error().err);
  SysResult<std::vector<std::string>> names = fs_.readNames(*dir);
  if (!names) return folderFailure(names.error().err);
  if (dryRun_) {
    // The file would be made in that folder: it must be allowed to.
    if (SysStatus denied = fs_.accessAt(*dir, ".", W_OK | X_OK)) {
      return folderFailure(denied->err);
    }
    dryMade_ = true;
    return std::nullopt;
  }

  // Later than every journal there, so that the last run is the one with the greatest ID even
  // when the clock went back.
  std::int64_t moment = nowMicroseconds();
  for (const std::string& name : *names) {
    if (!name.ends_with(kJournalSuffix)) continue;
    const auto made =
        parseJournalTime(std::string_view(name).substr(0, name.size() - kJournalSuffix.size()));
    if (made && *made >= moment) moment = *made + 1;
  }
  for (int attempt = 0; fd_ < 0; ++attempt, ++moment) {
    id_ = journalTime(moment);
    std::string name = id_;
    name += kJournalSuffix;
    fd_ = ::openat(dir->fd(), name.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0 && (errno != EEXIST || attempt >= kMaxNameTries)) {
      const int err = errno;
      id_.clear();
      return folderFailure(err);
    }
  }
  // Held until the process ends, however it ends: an undo meanwhile finds the run going on.
  ::flock(fd_, LOCK_EX | LOCK_NB);

  Header header;
  header.time = id_;
  header.pid = static_cast<std::int64_t>(::getpid());
  header.start = startId_;
  header.program = CYRFIX_VERSION;
  header.startPath = startPath_;
  std::string line = encodeHeader(header);
  line.push_back('\n');
  if (const int err = writeAll(fd_, line)) {
    std::string what = "cannot write the journal ";
    what.append(journalPath()).append(": ").append(errnoDescription(err));
    return refuse(std::move(what), err);
  }
  return std::nullopt;
}

SysStatus JournalWriter::append(std::string_view record) {
  if (broken_) return SysError{"journal", EIO};
  if (fd_ < 0 && !dryMade_) {
    if (SysStatus err = create()) return err;
  }
  if (dryRun_) return std::nullopt;
  std::string line(record);
  line.push_back('\n');
  if (const int err = writeAll(fd_, line)) {
    std::string what = "cannot write the journal ";
    what.append(journalPath()).append(": ").append(errnoDescription(err));
    return refuse(std::move(what), err);
  }
  return std::nullopt;
}

void JournalWriter::finish(const Status& walkError) {
  if (fd_ < 0 || broken_) return;
  End end;
  end.time = journalTime(nowMicroseconds());
  if (walkError) end.error = walkError->withPath();
  std::string line = encodeEnd(end);
  line.push_back('\n');
  if (writeAll(fd_, line) == 0) {
    // The one sync of a run: its journal is on the disk once the run is over.
    ::fsync(fd_);
  }
}

int JournalWriter::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace cyrfix::journal
