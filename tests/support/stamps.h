#pragma once
/// Everything about a tree that a program that must change nothing could still change: for
/// every entry its kind and bits, inode, size, modification and change times, and a file's
/// content or a link's target. Two stamps of a tree compare equal only if nothing was touched.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/temp_tree.h"

namespace cyrfix::testing {

/// The modification and change times of `st`, to the nanosecond.
inline std::string fileTimes(const struct stat& st) {
#if defined(__APPLE__)
  const struct timespec& m = st.st_mtimespec;
  const struct timespec& c = st.st_ctimespec;
#else
  const struct timespec& m = st.st_mtim;
  const struct timespec& c = st.st_ctim;
#endif
  return std::to_string(m.tv_sec) + "." + std::to_string(m.tv_nsec) + " " +
         std::to_string(c.tv_sec) + "." + std::to_string(c.tv_nsec);
}

/// Adds the stamp of `path` and of everything below it to `out`, keyed by path.
inline void addStamps(const std::string& path, std::map<std::string, std::string>& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  std::string s = std::to_string(st.st_mode) + " " + std::to_string(st.st_ino) + " " +
                  std::to_string(st.st_size) + " " + fileTimes(st);
  if (S_ISREG(st.st_mode)) s += " " + TempTree::readFile(path);
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    s += " -> " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  out[path] = s;
  if (!S_ISDIR(st.st_mode)) return;
  if (DIR* d = ::opendir(path.c_str())) {
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
        names.emplace_back(e->d_name);
      }
    }
    ::closedir(d);
    for (const std::string& n : names) addStamps(path + "/" + n, out);
  }
}

/// The stamps of `path` and everything below it.
inline std::map<std::string, std::string> stamps(const std::string& path) {
  std::map<std::string, std::string> out;
  addStamps(path, out);
  return out;
}

}  // namespace cyrfix::testing
