#pragma once
/// The one failure type of the tool: a one-line message. Every layer returns it as a value
/// (`Expected<T, Error>` for results, `Status` for success or failure); nothing is thrown.

#include <optional>
#include <string>
#include <string_view>

#include "shared/expected.h"

namespace cyrfix {

struct Error {
  std::string message;
  /// The path the failure is about, where `message` does not name it: a list that does not
  /// parse ("invalid character ..."), the reading of a directory's names ("readdirent: ...").
  /// cyrfix's messages keep their fixed form; a program that names every path says
  /// withPath().
  std::string unnamedPath = {};
  bool operator==(const Error&) const = default;

  /// The message with its path named: "readdirent PATH: ...", "PATH: invalid character ...".
  std::string withPath() const;
};

/// Empty on success, the Error otherwise: `if (auto err = step()) return err;`.
using Status = std::optional<Error>;

template <class T>
using Result = Expected<T, Error>;

/// The conventional lower-case description of an errno value in the BSD/macOS wording
/// ("no such file or directory"), or "errno N" for a number without a text. We never call
/// strerror: its wording and case differ between platforms, and the messages are part of
/// the tool's output.
std::string errnoDescription(int err);

/// "OP PATH: DESCRIPTION", the form of every file-system failure.
Error fileSystemError(std::string_view op, std::string_view path, int err);

/// "rename SRC DST: DESCRIPTION".
Error renameError(std::string_view from, std::string_view to, int err);

/// "readdirent: DESCRIPTION": the reading of a directory's names carries no path in its
/// message; `path`, the directory's, is kept beside it (withPath).
Error readDirError(std::string_view path, int err);

}  // namespace cyrfix
