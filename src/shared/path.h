#pragma once
/// Paths are byte strings. The walk joins a directory path and a name lexically, and every
/// path it prints or puts in a message is built here, so they all read the same way.

#include <string>
#include <string_view>

namespace cyrfix {

/// Lexical clean: repeated "/" become one, "." elements go, ".." removes the element before
/// it (unless that is itself ".."), ".." right after a leading "/" goes, a trailing "/" goes
/// (except from "/" itself), and an empty result is ".".
std::string clean(std::string_view path);

/// The join of a directory path and a name: the elements from the first non-empty one on,
/// put together with "/" and cleaned. Both empty gives the empty path; "." and "x" give "x".
std::string join(std::string_view dir, std::string_view name);

/// join(dir, name) for the walk's common case, without cleaning again: `cleanDir` is already
/// clean (a result of clean or join) and `name` is one entry name as a listing gives it (not
/// empty, no "/", not "." or ".."). The result is the same as join's. A directory path that a
/// program keeps as it was given ("L/..", "a/") has the name appended to it ("L/../x", "a/x").
std::string joinEntry(std::string_view cleanDir, std::string_view name);

/// Appends joinEntry(cleanDir, name) to `out`, so that a caller can reuse one buffer.
void appendJoinEntry(std::string& out, std::string_view cleanDir, std::string_view name);

}  // namespace cyrfix
