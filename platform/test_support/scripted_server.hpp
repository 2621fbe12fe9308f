// Test support shared by the platform libraries' tests: a server that plays a script
// with the connections it accepts, for the answers a real peer (an agent, a proxy)
// cannot be made to give, and the blocking socket reads and writes scripts are made of.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kv::test {

inline void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Up to n bytes; fewer when the peer ends the stream.
inline std::string read_exact(int fd, std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

// Up to and including `end`, or what came before the peer ended the stream.
inline std::string read_until(int fd, std::string_view end) {
  std::string out;
  char c;
  while (!out.ends_with(end) && ::recv(fd, &c, 1, 0) == 1) out.push_back(c);
  return out;
}

// Plays `script` with each accepted connection in turn, in its own thread, for
// `connections` connections, and closes each connection after its script.
class ScriptedServer {
 public:
  // Listens on 127.0.0.1, at a free port.
  explicit ScriptedServer(std::function<void(int fd)> script, int connections = 1) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    listen_on(AF_INET, reinterpret_cast<sockaddr*>(&addr), len);
    if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) fail();
    port_ = ntohs(addr.sin_port);
    play(std::move(script), connections);
  }
  // Listens on a Unix socket at `path`.
  ScriptedServer(std::string path, std::function<void(int fd)> script, int connections = 1) : path_(std::move(path)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    listen_on(AF_UNIX, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    play(std::move(script), connections);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a client
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }

 private:
  void listen_on(int family, const sockaddr* addr, socklen_t len) {
    listener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, addr, len) != 0 || ::listen(listener_, 8) != 0) fail();
  }
  [[noreturn]] void fail() {
    if (listener_ >= 0) ::close(listener_);
    throw std::runtime_error("scripted server: cannot listen");
  }
  void play(std::function<void(int fd)> script, int connections) {
    thread_ = std::thread([this, script = std::move(script), connections] {
      for (int i = 0; i < connections; ++i) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        script(fd);
        ::close(fd);
      }
    });
  }

  std::string path_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace kv::test
