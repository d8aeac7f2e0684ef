#include "shared/path.h"

namespace cyrfix {

std::string clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // `dotdot` marks how far back a ".." may remove: never past the root or past ".." kept
  // at the front of a relative path.
  size_t dotdot = 0;
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      // The element whole, not byte by byte: this runs for every path the walk prints.
      size_t end = path.find('/', r);
      if (end == std::string_view::npos) end = n;
      out.append(path.substr(r, end - r));
      r = end;
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinEntry(std::string_view cleanDir, std::string_view name) {
  std::string joined;
  appendJoinEntry(joined, cleanDir, name);
  return joined;
}

void appendJoinEntry(std::string& out, std::string_view cleanDir, std::string_view name) {
  // What clean would make of cleanDir + "/" + name: cleanDir's elements stand as they are, and
  // a plain name is one more element after them. A directory path kept as it was given ("a/")
  // gets no second "/".
  if (cleanDir == "." || cleanDir.empty()) {
    out.append(name);
  } else {
    out.reserve(out.size() + cleanDir.size() + 1 + name.size());
    out.append(cleanDir);
    if (!cleanDir.ends_with('/')) out.push_back('/');
    out.append(name);
  }
}

std::string join(std::string_view dir, std::string_view name) {
  if (dir.empty()) return name.empty() ? std::string() : clean(name);
  std::string joined;
  joined.reserve(dir.size() + 1 + name.size());
  joined.append(dir).append("/").append(name);
  return clean(joined);
}

}  // namespace cyrfix
