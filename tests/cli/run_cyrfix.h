#pragma once
/// Runs the built cyrfix binary as a child process and captures what it did.

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace cyrfix::testing {

struct RunResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + signal number
};

inline std::string drain(int fd) {
  std::string data;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return data;
}

/// Runs `binary` with `args` (argv[0] is `argv0`, the binary's path when empty) in `cwd`.
/// Standard error goes to a temporary file so that the two streams cannot block each other.
inline RunResult runProgram(const std::string& binary, const std::vector<std::string>& args,
                            const std::string& cwd, const std::string& argv0 = "") {
  int outPipe[2];
  if (::pipe(outPipe) != 0) return {};
  char errName[] = "/tmp/cyrfix-stderr-XXXXXX";
  int errFd = ::mkstemp(errName);
  ::unlink(errName);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    ::close(errFd);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<const char*> argv;
    argv.push_back(argv0.empty() ? binary.c_str() : argv0.c_str());
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(outPipe[1]);
  RunResult result;
  result.out = drain(outPipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::lseek(errFd, 0, SEEK_SET);
  result.err = drain(errFd);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

/// Runs `binary` as the unprivileged user "nobody" (through setpriv) when the tests run as root,
/// since root passes every permission check, and as the current user otherwise. Empty, with the
/// reason in `why`, where that is not possible here.
inline std::optional<RunResult> runUnprivileged(const std::string& binary,
                                                const std::vector<std::string>& args,
                                                const std::string& cwd, std::string& why) {
  static const std::string kSetpriv = "/usr/bin/setpriv";
  if (::geteuid() != 0) return runProgram(binary, args, cwd);
  if (::access(kSetpriv.c_str(), X_OK) != 0) {
    why = "setpriv is missing, and root passes every permission check";
    return std::nullopt;
  }
  const std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                             binary};
  // The binary must be reachable for "nobody": a build folder under a private home may not be.
  std::vector<std::string> probeArgs = asNobody;
  probeArgs.push_back("-h");
  RunResult probe = runProgram(kSetpriv, probeArgs, cwd);
  if (probe.status != 2 && probe.status != 0) {
    why = "the binary cannot be run as nobody here (status " + std::to_string(probe.status) + ")";
    return std::nullopt;
  }
  std::vector<std::string> full = asNobody;
  full.insert(full.end(), args.begin(), args.end());
  return runProgram(kSetpriv, full, cwd);
}

/// Runs `binary` with `args` in `cwd` with standard output and standard error on one new
/// pseudo-terminal (raw, so that the bytes arrive as written), and collects in `out` what the
/// terminal received. `status` stays -1 where no pseudo-terminal can be had.
inline RunResult runOnTerminal(const std::string& binary, const std::vector<std::string>& args,
                               const std::string& cwd) {
  int master = -1;
  int slave = -1;
  RunResult result;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  struct termios raw;
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::close(master);
    ::close(slave);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<const char*> argv{binary.c_str()};
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(binary.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(slave);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the program has closed its end
    }
  }
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace cyrfix::testing
