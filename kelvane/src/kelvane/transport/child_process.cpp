#include "kelvane/transport/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <memory>

#include "stream/byte_stream.hpp"

extern char** environ;

namespace kelvane::transport {

namespace {

using kv::err::IoError;

#if defined(__linux__)
// Through syscall(2): glibc 2.36's <sys/pidfd.h> cannot be included from C++.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_kill(int pidfd) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0)); }
#endif

[[noreturn]] void fail(int code) { throw kv::stream::StreamError(IoError::os(code)); }

// A pipe whose both ends are close-on-exec and above the standard descriptors (so that
// the child's dup2 onto 0 and 1 never meets one of them there).
std::pair<OwnedFd, OwnedFd> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail(errno);
  OwnedFd ends[2] = {OwnedFd(fds[0]), OwnedFd(fds[1])};
  for (auto& end : ends) {
    if (end.get() <= STDERR_FILENO) {
      const int moved = ::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      if (moved < 0) fail(errno);
      end = OwnedFd(moved);
    }
  }
  return {std::move(ends[0]), std::move(ends[1])};
}

// 0, or the errno of the failure.
int set_nonblocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args) {
  auto has_nul = [](const std::string& s) { return s.find('\0') != std::string::npos; };
  bool nul = has_nul(program);
  for (const auto& a : args) nul = nul || has_nul(a);
  if (nul) {
    throw kv::stream::StreamError(
        IoError::with_message(kv::err::ErrorKind::InvalidInput, "nul byte found in provided data"));
  }

  auto [stdin_r, stdin_w] = make_pipe();
  auto [stdout_r, stdout_w] = make_pipe();
  // The child's standard error is the host's. Node marks 0-2 close-on-exec, so fd 2 is
  // set up like 0 and 1: from a close-on-exec copy, which dup2 turns into a plain fd 2.
  // With no standard error in the host, the child gets /dev/null there, so that its
  // first open() cannot become its standard error.
  const OwnedFd host_stderr(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  if (!host_stderr && errno != EBADF) fail(errno);

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_adddup2(&setup.actions, stdin_r.get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, stdout_w.get(), STDOUT_FILENO);
  if (rc == 0) {
    rc = host_stderr ? posix_spawn_file_actions_adddup2(&setup.actions, host_stderr.get(), STDERR_FILENO)
                     : posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // The child starts with SIGPIPE at its default action and nothing blocked, whatever
  // this thread and the host do with signals. Dispositions of the host stay untouched.
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &empty);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (rc != 0) fail(rc);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) fail(rc);
  stdin_r.reset();
  stdout_w.reset();

  int setup_error = set_nonblocking(stdin_w.get());
  if (setup_error == 0) setup_error = set_nonblocking(stdout_r.get());
  OwnedFd pidfd;
#if defined(__linux__)
  pidfd = OwnedFd(pidfd_open(pid));
  if (!pidfd && errno != ENOSYS && setup_error == 0) setup_error = errno;
#endif
  // The child is ours from here: a failure still kills and reaps it (the release).
  std::unique_ptr<ChildProcess> child(new ChildProcess(pid, std::move(pidfd), std::move(stdin_w), std::move(stdout_r)));
  if (setup_error != 0) fail(setup_error);
  return child;
}

void ChildProcess::reap(int flags) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, flags);
    if (r == pid_) {
      status_ = status;
      return;
    }
    if (r < 0 && errno == EINTR) continue;
    return;  // not exited yet (WNOHANG), or reaped by someone else: nothing to report
  }
}

ChildProcess::~ChildProcess() {
  if (!status_) {
#if defined(__linux__)
    const int killed = pidfd_ ? pidfd_kill(pidfd_.get()) : ::kill(pid_, SIGKILL);
#else
    const int killed = ::kill(pid_, SIGKILL);
#endif
    if (killed == 0) {
      stdin_.close();
      reap(0);
    } else {
      // Already gone: reap it if it is a zombie, without waiting.
      reap(WNOHANG);
    }
  }
  stdin_.close();
  stdout_.close();
}

}  // namespace kelvane::transport
