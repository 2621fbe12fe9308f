// A child process started for a command transport: its pid, a pidfd where the system
// has them (so that the kill can never reach a recycled pid), the writing end of a
// pipe to its standard input and the reading end of a pipe from its standard output.
// Its standard error is the host's, even where the host marked its fd 2 close-on-exec
// (Node does), and /dev/null when the host has none.
//
// The release (destructor) kills the child with SIGKILL, closes its standard input
// and reaps it with a blocking waitpid of its own pid before returning, on whatever
// thread it runs (a worker, or the JavaScript thread in a finalizer): it never depends
// on a runtime thread or on SIGCHLD. No signal handler is installed anywhere.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "kelvane/transport/owned_fd.hpp"
#include "kelvane/transport/pipe_io.hpp"

namespace kelvane::transport {

class ChildProcess {
 public:
  // Starts `program` (looked up in PATH when it holds no "/") with the argument vector
  // program, args...; standard input and output are new pipes, everything else is
  // inherited, and SIGPIPE starts at its default action in the child. Throws
  // kv::stream::StreamError: InvalidInput "nul byte found in provided data" (nothing
  // started), or the system's error of the pipes, the spawn or the registration.
  // Any thread (the spawn blocks it for as long as posix_spawnp takes).
  static std::unique_ptr<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args);

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // The wait status, once the release has reaped the child.
  std::optional<int> exit_status() const { return status_; }

  PipeIo& stdin_pipe() { return stdin_; }
  PipeIo& stdout_pipe() { return stdout_; }

 private:
  ChildProcess(pid_t pid, OwnedFd pidfd, OwnedFd stdin_w, OwnedFd stdout_r)
      : pid_(pid), pidfd_(std::move(pidfd)), stdin_(std::move(stdin_w)), stdout_(std::move(stdout_r)) {}
  void reap(int flags);

  pid_t pid_;
  OwnedFd pidfd_;
  std::optional<int> status_;
  PipeIo stdin_;
  PipeIo stdout_;
};

}  // namespace kelvane::transport
