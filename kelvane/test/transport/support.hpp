// Helpers of the transport unit tests: loopback TCP servers run in a thread (an echo
// server, a scripted one-shot server; their scripts use test_support's socket reads and
// writes), a runtime to run bodies on, bytes through a stream, and counts of this
// process's descriptors and children.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"
#include "stream/byte_stream.hpp"
#include "test_support/scripted_server.hpp"

namespace kelvane::transport::test {

using kv::test::read_until;
using kv::test::write_all;

// Runs an awaitable-returning callable on the runtime and waits for its result.
template <typename F>
auto run(kv::rt::Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
}

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Reads from the stream until `n` bytes came or it ended.
inline asio::awaitable<std::string> read_up_to(kv::stream::ByteStream& s, std::size_t n) {
  std::string out;
  std::uint8_t buf[4096];
  while (out.size() < n) {
    const std::size_t got = co_await s.read_some({buf, std::min(sizeof buf, n - out.size())});
    if (got == 0) break;
    out.append(reinterpret_cast<char*>(buf), got);
  }
  co_return out;
}

// Writes `data` to the stream, then reads until `want` bytes came back or it ended.
inline std::string round_trip(kv::rt::Runtime& rt, kv::stream::ByteStream& s, std::string_view data, std::size_t want) {
  return run(rt, [&]() -> asio::awaitable<std::string> {
    co_await kv::stream::write_all(s, bytes(data));
    co_return co_await read_up_to(s, want);
  });
}

// A listener on 127.0.0.1 (or ::1) that hands each accepted connection to `serve`,
// each in its own thread, until destroyed.
class Server {
 public:
  explicit Server(std::function<void(int fd)> serve, bool v6 = false) : serve_(std::move(serve)) {
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listener_, 1024) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      throw std::runtime_error("test server: cannot listen");
    }
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        ++accepted_;
        std::lock_guard lock(m_);
        workers_.emplace_back([this, fd] {
          serve_(fd);
          ::close(fd);
        });
      }
    });
  }
  ~Server() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (auto& w : workers_) w.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  std::function<void(int)> serve_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::mutex m_;
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

inline void echo(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    if (::send(fd, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
  }
}

// Reads until the peer ends the stream; returns what came.
inline std::string recv_to_end(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

inline int open_fd_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n - 1;  // the directory's own descriptor
}

// Processes (zombies included) whose parent is this process.
inline int child_count() {
  int n = 0;
  const pid_t self = ::getpid();
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state;
      pid_t ppid = 0;
      rest >> state >> ppid;
      n += ppid == self;
    }
    ::closedir(d);
  }
  return n;
}

// Whether `pid` still exists as a process of any state (a zombie counts).
inline bool process_exists(pid_t pid) { return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0; }

inline std::string read_link(const std::string& path) {
  char buf[512];
  const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kelvane::transport::test
