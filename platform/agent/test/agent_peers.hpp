// Test peers for the agent client: a real ssh-agent started in a temporary directory
// with keys made by ssh-keygen, and a scripted fake agent on a Unix socket for the
// answers a real agent cannot be made to give.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "keys/error.hpp"
#include "runtime/runtime.hpp"
#include "test_support/scripted_server.hpp"
#include "wire/endian.hpp"

namespace kv::agent::test {

// The scripted fake agent is a ScriptedServer on a Unix socket; its scripts read and
// write with these.
using ::kv::test::read_exact;
using ::kv::test::ScriptedServer;
using ::kv::test::write_all;

// Runs a coroutine on the runtime and waits for its result (or exception).
template <typename F>
auto run_on(rt::Runtime& runtime, F f) {
  return asio::co_spawn(runtime.executor(), std::move(f), asio::use_future).get();
}

// The debug rendering of the key error a call throws, or "no error".
template <typename F>
std::string key_error_of(F f) {
  try {
    f();
  } catch (const keys::KeyError& e) {
    return e.debug();
  }
  return "no error";
}

// A directory under /tmp removed with everything in it. Kept short: socket paths must
// stay under 104 bytes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = "/tmp/kvagent-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Runs a shell command with its output going to a log; throws when it fails.
inline void run(const std::string& command) {
  const std::string full = command + " >/dev/null 2>&1 </dev/null";
  if (std::system(full.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "ssh-ed25519 AAAA... comment" -> the decoded blob is not needed here: the tests
// compare against the base64 field.
inline std::string pub_field(const std::string& pub_path, int index) {
  std::istringstream in(read_file(pub_path));
  std::string field;
  for (int i = 0; i <= index; ++i) in >> field;
  return field;
}

// A key pair made with ssh-keygen: <dir>/<name> and <dir>/<name>.pub.
inline std::string make_key(const TempDir& dir, const std::string& name, const std::string& type,
                            const std::string& comment) {
  std::string path = dir / name;
  std::string bits = type == "rsa" ? " -b 2048" : type == "ecdsa" ? " -b 256" : "";
  run("ssh-keygen -q -t " + type + bits + " -N '' -C '" + comment + "' -f " + path);
  return path;
}

// Signs <key>.pub with the CA key into <key>-cert.pub, which ssh-add picks up with the key.
inline std::string make_certificate(const std::string& ca_path, const std::string& key_path) {
  run("ssh-keygen -q -s " + ca_path + " -I kv-test-cert -n kvuser -V -5m:+1h " + key_path + ".pub");
  return key_path + "-cert.pub";
}

// `ssh-agent -D -a SOCK` in its own session; stopped by pid when destroyed.
class SshAgent {
 public:
  explicit SshAgent(std::string socket_path) : socket_(std::move(socket_path)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    const char* argv[] = {"ssh-agent", "-D", "-a", socket_.c_str(), nullptr};
    const int rc = ::posix_spawn(&pid_, "/usr/bin/ssh-agent", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start ssh-agent");
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!std::filesystem::exists(socket_)) throw std::runtime_error("ssh-agent did not start");
  }
  ~SshAgent() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& socket() const { return socket_; }
  void add(const std::string& key_path) const { run("SSH_AUTH_SOCK=" + socket_ + " ssh-add -q " + key_path); }

 private:
  std::string socket_;
  pid_t pid_ = -1;
};

// One request frame (length + body), or what arrived of it.
inline std::string read_frame(int fd) {
  std::string head = read_exact(fd, 4);
  if (head.size() < 4) return head;
  const auto* b = reinterpret_cast<const unsigned char*>(head.data());
  const std::uint32_t len = wire::load_u32(b);
  return head + read_exact(fd, len);
}

inline std::string u32(std::uint32_t v) {
  std::uint8_t b[4];
  wire::store_u32(b, v);
  return {reinterpret_cast<const char*>(b), 4};
}
inline std::string ssh_string(std::string_view s) { return u32(static_cast<std::uint32_t>(s.size())) + std::string(s); }
// A frame around a type byte and contents.
inline std::string frame(std::uint8_t type, std::string_view contents = {}) {
  return u32(static_cast<std::uint32_t>(contents.size() + 1)) + static_cast<char>(type) + std::string(contents);
}

}  // namespace kv::agent::test
