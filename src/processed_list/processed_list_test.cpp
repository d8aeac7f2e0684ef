#include "processed_list/processed_list.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "processed_list/json.h"
#include "support/forwarding_file_system.h"
#include "support/temp_tree.h"

namespace cyrfix {
namespace {

using testing::TempTree;

const std::string kName(kProcessedFilesName);

DirHandle openDir(const std::string& path) {
  return std::move(posixFileSystem().openPath(path).value());
}

// Forwards every call to the real file system, counting the list's two operations and
// failing whichever the test names.
class FaultyFileSystem final : public testing::ForwardingFileSystem {
 public:
  std::optional<SysError> statFault, readFault, replaceFault;
  int reads = 0, replaces = 0;
  std::string replacedWith;

  SysResult<FileInfo> statAt(const DirHandle& dir, const std::string& name, bool follow) override {
    if (statFault) return unexpected(*statFault);
    return real_.statAt(dir, name, follow);
  }
  SysResult<std::string> readFileAt(const DirHandle& dir, const std::string& name,
                                    std::size_t maxBytes) override {
    ++reads;
    if (readFault) return unexpected(*readFault);
    return real_.readFileAt(dir, name, maxBytes);
  }
  SysStatus replaceFileAt(const DirHandle& dir, const std::string& name,
                          std::string_view bytes) override {
    ++replaces;
    replacedWith = bytes;
    if (replaceFault) return replaceFault;
    return real_.replaceFileAt(dir, name, bytes);
  }
};

// Runs `body` in a child process as the user "nobody" when the tests run as root, since root
// passes every permission check; otherwise runs it here. Returns what `body` returned, or
// nothing when the identity could not be dropped.
std::optional<std::string> asUnprivileged(const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
    std::string out = body();
    ssize_t written = ::write(fds[1], out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 4);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string describe(const Result<processedFilesList>& got) {
  if (!got) return "error: " + got.error().message;
  return "list: " + encodeProcessedFilesList(*got);
}

std::string describe(const Status& got) { return got ? "error: " + got->message : "ok"; }

// A small tmpfs of its own, for a real full disk and a real read-only file system. Only root
// can mount one, and a container may forbid it even to root.
class Tmpfs {
 public:
  explicit Tmpfs(const std::string& options) {
    char pattern[] = "/tmp/cyrfix-tmpfs-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why_ = "mkdtemp failed";
      return;
    }
    path_ = pattern;
    if (::geteuid() != 0) {
      why_ = "mounting a tmpfs needs root";
    } else if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("mount -t tmpfs failed: ") + std::strerror(errno);
    } else {
      mounted_ = true;
    }
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty()) ::rmdir(path_.c_str());
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return path_; }
  bool remountReadOnly() {
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::string path_, why_;
  bool mounted_ = false;
};

// Everything in a directory, by name, so a left-over temporary file shows up.
std::vector<std::string> entries(const std::string& dir) {
  auto names = posixFileSystem().readNames(openDir(dir));
  std::vector<std::string> out = names.value();
  std::sort(out.begin(), out.end());
  return out;
}

// A list whose text is about `bytes` long, of realistic names.
processedFilesList bigList(size_t bytes) {
  processedFilesList list;
  for (size_t i = 0; list.size() * 60 < bytes; ++i) {
    list["Документ_" + std::to_string(i) + ".txt"] = "Ñ\xCC\x83 file " + std::to_string(i);
  }
  return list;
}

class ProcessedListTest : public ::testing::Test {
 protected:
  // One mask for the whole binary: the real file system reads it once.
  ProcessedListTest() { ::umask(022); }

  FileSystem& fs = posixFileSystem();
  TempTree tree;
  std::string listPath() const { return tree.path(kName); }
  DirHandle root() const { return openDir(tree.root()); }
};

struct LoadCase {
  std::string content;
  std::string expected;  // describe() of the result
};

TEST_F(ProcessedListTest, LoadsWhatTheFileHolds) {
  const std::vector<LoadCase> cases = {
      {"", "list: {}"},
      {"\n", "error: unexpected end of JSON input"},
      {"null", "list: {}"},
      {"{}", "list: {}"},
      {R"({"a":"1","a":"2"})", R"(list: {"a":"2"})"},
      {R"({"a":null})", R"(list: {"a":""})"},
      {R"({"a":1})", "error: cannot unmarshal number into a string value"},
      {"\xEF\xBB\xBF{\"a\":\"b\"}",
       R"(error: invalid character '\ufeff' looking for beginning of value)"},
      {"{\n  \"б\": \"x\",\n  \"a\" : \"y\"\n}\n", R"(list: {"a":"y","б":"x"})"},
      // What an interrupted in-place write used to leave.
      {R"({"a":"b","c)", "error: unexpected end of JSON input"},
  };
  for (const LoadCase& c : cases) {
    tree.file(kName, c.content);
    EXPECT_EQ(describe(getProcessedFilesList(fs, root(), tree.root())), c.expected)
        << "content: " << c.content;
    EXPECT_EQ(tree.read(kName), c.content) << "the load changed the file";
  }
}

TEST_F(ProcessedListTest, MissingFileIsAnEmptyListAndCreatesNothing) {
  EXPECT_EQ(describe(getProcessedFilesList(fs, root(), tree.root())), "list: {}");
  EXPECT_EQ(tree.snapshot().size(), 0u);
}

// Only a plain file under the list's name is read. A link (which could feed the walk
// /dev/zero or another folder's records), a FIFO, a device or a file far larger than any real
// list fails the load before anything is read, with one clear line.
TEST_F(ProcessedListTest, AnythingButAPlainFileOfSaneSizeIsRefused) {
  struct Case {
    const char* title;
    std::function<void(TempTree&)> plant;
    std::string expected;
  };
  const Case cases[] = {
      {"a link to a readable list",
       [](TempTree& t) {
         t.file("real.json", R"({"a":"b"})");
         t.symlink("real.json", kName);
       },
       "error: open d/processedFiles_utf8.json: too many levels of symbolic links"},
      {"a dangling link", [](TempTree& t) { t.symlink("nowhere", kName); },
       "error: open d/processedFiles_utf8.json: too many levels of symbolic links"},
      {"a link to a device", [](TempTree& t) { t.symlink("/dev/zero", kName); },
       "error: open d/processedFiles_utf8.json: too many levels of symbolic links"},
      {"a FIFO", [](TempTree& t) { ASSERT_EQ(::mkfifo(t.path(kName).c_str(), 0644), 0); },
       "error: read d/processedFiles_utf8.json: invalid argument"},
      {"a folder", [](TempTree& t) { t.dir(kName); },
       "error: read d/processedFiles_utf8.json: is a directory"},
      {"a sparse file past the limit",
       [](TempTree& t) {
         t.file(kName, "{}");
         ASSERT_EQ(::truncate(t.path(kName).c_str(), kMaxProcessedFilesSize + 1), 0);
       },
       "error: read d/processedFiles_utf8.json: file too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    TempTree::removeAll(tree.root());
    ASSERT_EQ(::mkdir(tree.root().c_str(), 0755), 0);
    c.plant(tree);
    const auto before = tree.snapshot();
    EXPECT_EQ(describe(getProcessedFilesList(fs, root(), "d")), c.expected);
    EXPECT_EQ(tree.snapshot(), before);
  }
}

TEST_F(ProcessedListTest, DirectoryBearingTheNameFailsAtTheRead) {
  tree.dir(kName);
  // The path is only for the message: the list's name is appended to it as it was given (the
  // walk gives cyrfix's paths cleaned already, and cyrfix-full's as the user wrote them).
  EXPECT_EQ(describe(getProcessedFilesList(fs, root(), "some/./dir/")),
            "error: read some/./dir/processedFiles_utf8.json: is a directory");
  EXPECT_EQ(describe(getProcessedFilesList(fs, root(), ".")),
            "error: read processedFiles_utf8.json: is a directory");
}

TEST_F(ProcessedListTest, LoadReportsTheReadNotTheQuery) {
  tree.file(kName, R"({"a":"b"})");
  FaultyFileSystem faulty;
  // A query that fails for another reason than a missing file is not reported by itself.
  faulty.statFault = SysError{"stat", EACCES};
  EXPECT_EQ(describe(getProcessedFilesList(faulty, root(), "d")), R"(list: {"a":"b"})");
  EXPECT_EQ(faulty.reads, 1);

  faulty.readFault = SysError{"open", EACCES};
  EXPECT_EQ(describe(getProcessedFilesList(faulty, root(), "d")),
            "error: open d/processedFiles_utf8.json: permission denied");
  faulty.statFault.reset();
  faulty.readFault = SysError{"read", EIO};
  EXPECT_EQ(describe(getProcessedFilesList(faulty, root(), "d")),
            "error: read d/processedFiles_utf8.json: input/output error");
}

TEST_F(ProcessedListTest, UnreadableListFailsAtTheOpen) {
  tree.file(kName, R"({"a":"b"})", 0000);
  ::chmod(tree.root().c_str(), 0755);
  const std::string dir = tree.root();
  auto got = asUnprivileged(
      [&] { return describe(getProcessedFilesList(posixFileSystem(), openDir(dir), dir)); });
  if (!got) GTEST_SKIP() << "could not switch to an unprivileged user";
  EXPECT_EQ(*got, "error: open " + listPath() + ": permission denied");
}

TEST_F(ProcessedListTest, EmptyListWritesNothing) {
  EXPECT_EQ(describe(saveProcessedFilesList(fs, root(), tree.root(), {})), "ok");
  EXPECT_EQ(tree.snapshot().size(), 0u);
  for (const char* content : {"", "null", "{}", "not json"}) {
    tree.file(kName, content, 0600);
    EXPECT_EQ(describe(saveProcessedFilesList(fs, root(), tree.root(), {})), "ok");
    EXPECT_EQ(tree.read(kName), content);
  }
  EXPECT_EQ(entries(tree.root()), std::vector<std::string>{kName});
}

TEST_F(ProcessedListTest, SaveCreatesTheCompactTextWithTheUsualMode) {
  FaultyFileSystem counting;
  const processedFilesList list = {{"b", "x"}, {"a", "y&z"}};
  EXPECT_EQ(describe(saveProcessedFilesList(counting, root(), tree.root(), list)), "ok");
  EXPECT_EQ(counting.replaces, 1);
  EXPECT_EQ(tree.read(kName), R"({"a":"y\u0026z","b":"x"})");
  struct stat st;
  ASSERT_EQ(::stat(listPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(entries(tree.root()), std::vector<std::string>{kName});
}

TEST_F(ProcessedListTest, SaveRewritesAHandWrittenListAndKeepsItsMode) {
  tree.file(kName, "{\n  \"б\": \"x\",\n  \"a\" : null\n}\n", 0600);
  ::chmod(listPath().c_str(), 0640);
  auto list = getProcessedFilesList(fs, root(), tree.root());
  ASSERT_TRUE(list.has_value());
  (*list)["Ж"] = "\xC3\x84\xCC\x88";
  EXPECT_EQ(describe(saveProcessedFilesList(fs, root(), tree.root(), *list)), "ok");
  EXPECT_EQ(tree.read(kName), "{\"a\":\"\",\"Ж\":\"\xC3\x84\xCC\x88\",\"б\":\"x\"}");
  struct stat st;
  ASSERT_EQ(::stat(listPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(tree.root()), std::vector<std::string>{kName});
  // And it loads back as saved.
  EXPECT_EQ(getProcessedFilesList(fs, root(), tree.root()).value(), *list);
}

TEST_F(ProcessedListTest, SaveKeepsTheOwnerOfAListThatRootRewrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can save over another user's list";
  tree.file(kName, R"({"a":"b"})", 0644);
  ASSERT_EQ(::chown(listPath().c_str(), 65534, 65534), 0);
  EXPECT_EQ(describe(saveProcessedFilesList(fs, root(), tree.root(), {{"c", "d"}})), "ok");
  struct stat st;
  ASSERT_EQ(::stat(listPath().c_str(), &st), 0);
  // Otherwise the user could no longer write the list, and their next run would stop here.
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ProcessedListTest, SaveOverADirectoryFailsAtTheOpen) {
  tree.dir(kName);
  EXPECT_EQ(describe(saveProcessedFilesList(fs, root(), "top", {{"a", "b"}})),
            "error: open top/processedFiles_utf8.json: is a directory");
  EXPECT_EQ(tree.snapshot(), (std::map<std::string, std::string>{{kName + "/", "d"}}));
}

TEST_F(ProcessedListTest, SaveFailuresNameTheListsOwnPath) {
  struct Case {
    SysError fault;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"open", EACCES}, "error: open top/processedFiles_utf8.json: permission denied"},
      {{"write", ENOSPC}, "error: write top/processedFiles_utf8.json: no space left on device"},
      {{"close", EIO}, "error: close top/processedFiles_utf8.json: input/output error"},
      {{"rename", EBUSY}, "error: rename top/processedFiles_utf8.json: resource busy"},
  };
  for (const Case& c : cases) {
    FaultyFileSystem faulty;
    faulty.replaceFault = c.fault;
    EXPECT_EQ(describe(saveProcessedFilesList(faulty, root(), "top", {{"a", "b"}})), c.message);
    EXPECT_EQ(faulty.replacedWith, R"({"a":"b"})");
  }
}

TEST_F(ProcessedListTest, ListThatMayNotBeWrittenFailsAtTheOpenAndStays) {
  const std::string old = R"({"old":"list"})";
  tree.dir("ro");  // a read-only list in a writable directory
  tree.file("ro/" + kName, old, 0444);
  ::chmod(tree.path("ro").c_str(), 0777);
  tree.dir("locked", 0555);  // no list yet, and no new file may be made
  ::chmod(tree.root().c_str(), 0755);
  const std::string ro = tree.path("ro"), locked = tree.path("locked");
  auto got = asUnprivileged([&] {
    return describe(saveProcessedFilesList(posixFileSystem(), openDir(ro), ro, {{"a", "b"}})) +
           "|" +
           describe(
               saveProcessedFilesList(posixFileSystem(), openDir(locked), locked, {{"a", "b"}}));
  });
  if (!got) GTEST_SKIP() << "could not switch to an unprivileged user";
  EXPECT_EQ(*got, "error: open " + ro + "/" + kName + ": permission denied|error: open " + locked +
                      "/" + kName + ": permission denied");
  EXPECT_EQ(tree.read("ro/" + kName), old);
  EXPECT_EQ(entries(ro), std::vector<std::string>{kName});
  EXPECT_EQ(entries(locked), std::vector<std::string>{});
}

TEST_F(ProcessedListTest, FullDiskLeavesTheOldListAndNoTemporaryFile) {
  Tmpfs disk("size=64k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string old = R"({"Старое":"имя"})";
  TempTree::removeAll(disk.path() + "/" + kName);
  {
    int fd = ::open((disk.path() + "/" + kName).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, old.data(), old.size()), static_cast<ssize_t>(old.size()));
    ::close(fd);
  }
  const std::string dir = disk.path();
  const processedFilesList big = bigList(1 << 20);  // far more than the disk holds
  EXPECT_EQ(describe(saveProcessedFilesList(fs, openDir(dir), dir, big)),
            "error: write " + dir + "/" + kName + ": no space left on device");
  EXPECT_EQ(TempTree::readFile(dir + "/" + kName), old);
  EXPECT_EQ(entries(dir), std::vector<std::string>{kName});
  EXPECT_EQ(describe(getProcessedFilesList(fs, openDir(dir), dir)), R"(list: {"Старое":"имя"})");

  // The space comes back with the temporary file: a list that fits is saved.
  EXPECT_EQ(describe(saveProcessedFilesList(fs, openDir(dir), dir, {{"a", "b"}})), "ok");
  EXPECT_EQ(TempTree::readFile(dir + "/" + kName), R"({"a":"b"})");
  EXPECT_EQ(entries(dir), std::vector<std::string>{kName});
}

TEST_F(ProcessedListTest, ReadOnlyFileSystemFailsAtTheOpenAndChangesNothing) {
  Tmpfs disk("size=64k,mode=0755");
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string old = R"({"a":"b"})";
  const std::string dir = disk.path();
  ASSERT_EQ(describe(saveProcessedFilesList(fs, openDir(dir), dir, {{"a", "b"}})), "ok");
  ASSERT_TRUE(disk.remountReadOnly()) << std::strerror(errno);
  EXPECT_EQ(describe(saveProcessedFilesList(fs, openDir(dir), dir, {{"c", "d"}})),
            "error: open " + dir + "/" + kName + ": read-only file system");
  EXPECT_EQ(TempTree::readFile(dir + "/" + kName), old);
  EXPECT_EQ(entries(dir), std::vector<std::string>{kName});
}

}  // namespace
}  // namespace cyrfix
