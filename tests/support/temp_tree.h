#pragma once
/// Test helpers: a temporary directory that removes itself, small builders for files, links
/// and directories, and a snapshot of a whole tree for "nothing was lost" assertions.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace cyrfix::testing {

class TempTree {
 public:
  TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cyrfix-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
  }
  ~TempTree() { removeAll(root_); }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

  void file(const std::string& rel, const std::string& content = "", mode_t mode = 0644) const {
    int fd = ::open(path(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0) throw std::runtime_error("create " + rel);
    if (!content.empty() &&
        ::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      ::close(fd);
      throw std::runtime_error("write " + rel);
    }
    ::close(fd);
  }
  /// Makes the folder `rel`, and its missing parents as `mkdir -p` would.
  void dir(const std::string& rel, mode_t mode = 0755) const {
    for (size_t slash = rel.find('/'); slash != std::string::npos;
         slash = rel.find('/', slash + 1)) {
      ::mkdir(path(rel.substr(0, slash)).c_str(), 0755);
    }
    if (::mkdir(path(rel).c_str(), mode) != 0) throw std::runtime_error("mkdir " + rel);
  }
  void symlink(const std::string& target, const std::string& rel) const {
    if (::symlink(target.c_str(), path(rel).c_str()) != 0)
      throw std::runtime_error("symlink " + rel);
  }
  bool exists(const std::string& rel) const {
    struct stat st;
    return ::lstat(path(rel).c_str(), &st) == 0;
  }
  std::string read(const std::string& rel) const { return readFile(path(rel)); }

  /// Every entry below `rel`, by relative path: "d/" for a directory, "l -> target" for a
  /// symbolic link, "f:content" for a file.
  std::map<std::string, std::string> snapshot(const std::string& rel = "") const {
    std::map<std::string, std::string> out;
    walk(path(rel), "", out);
    return out;
  }

  /// The contents of all regular files below `rel`, with their counts: a rename must neither
  /// lose nor duplicate any of them.
  std::map<std::string, int> contentsCount(const std::string& rel = "") const {
    std::map<std::string, int> counts;
    for (const auto& [entry, value] : snapshot(rel)) {
      if (value.rfind("f:", 0) == 0) ++counts[value.substr(2)];
    }
    return counts;
  }

  static std::string readFile(const std::string& p) {
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("open " + p);
    std::string data;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return data;
  }

  static void removeAll(const std::string& p) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      ::chmod(p.c_str(), 0700);
      if (DIR* d = ::opendir(p.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
          std::string n = e->d_name;
          if (n != "." && n != "..") removeAll(p + "/" + n);
        }
        ::closedir(d);
      }
      ::rmdir(p.c_str());
    } else {
      ::unlink(p.c_str());
    }
  }

 private:
  static void walk(const std::string& abs, const std::string& rel,
                   std::map<std::string, std::string>& out) {
    DIR* d = ::opendir(abs.c_str());
    if (d == nullptr) return;
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      std::string a = abs + "/" + n, r = rel.empty() ? n : rel + "/" + n;
      struct stat st;
      if (::lstat(a.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        out[r + "/"] = "d";
        walk(a, r, out);
      } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t len = ::readlink(a.c_str(), target, sizeof target);
        out[r] = "l -> " + std::string(target, len > 0 ? static_cast<size_t>(len) : 0);
      } else if (S_ISREG(st.st_mode)) {
        out[r] = "f:" + readFile(a);
      } else {
        // A FIFO, socket or device is never opened: a FIFO would block the snapshot.
        out[r] = S_ISFIFO(st.st_mode) ? "fifo" : "special";
      }
    }
    ::closedir(d);
  }

  std::string root_;
};

/// The user and group "nobody", which every system has.
inline constexpr uid_t kNobody = 65534;

/// Gives `path` and everything below it to nobody, without following links.
inline void giveToNobody(const std::string& path) {
  if (::lchown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("chown " + path);
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(path.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    ::closedir(d);
  }
  for (const std::string& n : names) giveToNobody(path + "/" + n);
}

}  // namespace cyrfix::testing
