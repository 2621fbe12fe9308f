// The ssh2_server.mjs peer: started with node, its port read from its first line, and
// ended by closing its standard input (then killed, if need be).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include "ssh/test/support/sshd.hpp"

namespace kv::ssh::test {

class Ssh2Server {
 public:
  // Forks node on the script with the Ed25519 host key's path, then blocks until the child writes
  // its first line, which must be the listening port; an empty line (the child exited or exec
  // failed, closing its stdout) throws.
  Ssh2Server() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string script = std::string(KV_SOURCE_DIR) + "/platform/ssh/test/ssh2_server.mjs";
    const std::string key = key_dir() + "/host_ed25519";
    pid_ = ::fork();
    // The child is killed when this process dies, so a crashed test leaves no server behind.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::chdir(KV_SOURCE_DIR);  // where node_modules is
      ::execlp("node", "node", script.c_str(), key.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Kept open: closing this write end in the destructor is what asks the server to end.
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("ssh2 server did not start");
    port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  // Waits for the exit up to 100 × 20 ms = 2 s, then kills the child and reaps it.
  ~Ssh2Server() {
    ::close(stdin_);
    int status = 0;
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace kv::ssh::test
