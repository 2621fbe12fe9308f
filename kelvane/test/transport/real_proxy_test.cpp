// Through real proxies started here on loopback: microsocks (SOCKS5) and tinyproxy
// (HTTP CONNECT) to a local echo server; the transport carries bytes both ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kelvane/frame/addon_error.hpp"

#include "kelvane/transport/child_process.hpp"
#include "kelvane/transport/open.hpp"
#include "support.hpp"

namespace kelvane::transport {
namespace {

using namespace test;

// A port that was free a moment ago (the daemons take a port number, not a socket).
std::uint16_t free_port() {
  Server probe([](int) {});
  return probe.port();
}

// Starts a daemon as our child (killed and reaped when the returned value goes) and
// waits until it accepts connections on `port`.
std::unique_ptr<ChildProcess> start_daemon(const std::string& program, const std::vector<std::string>& args,
                                           std::uint16_t port) {
  auto child = ChildProcess::spawn(program, args);
  for (int i = 0; i < 500; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (up) return child;
    ::usleep(10000);
  }
  throw std::runtime_error(program + " did not start");
}

std::string big_payload() {
  std::string s;
  for (int i = 0; s.size() < 200000; ++i) s += std::to_string(i) + ",";
  return s;
}

}  // namespace

TEST(RealProxies, MicrosocksCarriesBytesBothWays) {
  Server echo_server(echo);
  const std::uint16_t port = free_port();
  auto socks = start_daemon("microsocks", {"-i", "127.0.0.1", "-p", std::to_string(port), "-b", "127.0.0.1"}, port);
  kv::rt::Runtime rt(2);
  for (const std::string target : {"127.0.0.1", "localhost"}) {  // an address, and a name the proxy resolves
    auto stream = run(rt, [&] { return open_socks_proxy("127.0.0.1", port, target, echo_server.port()); });
    EXPECT_EQ(stream->debug(), "SocksProxy");
    const std::string payload = big_payload();
    EXPECT_EQ(round_trip(rt, *stream, payload, payload.size()), payload) << target;
  }
}

TEST(RealProxies, TinyproxyCarriesBytesBothWaysAndRefusesOtherPorts) {
  Server echo_server(echo);
  const std::uint16_t port = free_port();
  char dir_template[] = "/tmp/kelvane-tinyproxy-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string conf = dir + "/tinyproxy.conf";
  std::ofstream(conf) << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                      << "DisableViaHeader Yes\nLogLevel Critical\nConnectPort " << echo_server.port() << "\n";
  auto proxy = start_daemon("tinyproxy", {"-d", "-c", conf}, port);
  kv::rt::Runtime rt(2);
  auto stream = run(rt, [&] { return open_http_proxy("127.0.0.1", port, "127.0.0.1", echo_server.port()); });
  EXPECT_EQ(stream->debug(), "Socket");
  const std::string payload = big_payload();
  EXPECT_EQ(round_trip(rt, *stream, payload, payload.size()), payload);

  const std::string refused = run(rt, [&]() -> asio::awaitable<std::string> {
    try {
      co_await open_http_proxy("127.0.0.1", port, "127.0.0.1", 9);
    } catch (...) {
      co_return error_from_exception(std::current_exception()).reason();
    }
    co_return "connected?";
  });
  EXPECT_EQ(refused, "HttpCode200(403)");
  std::filesystem::remove_all(dir);
}

}  // namespace kelvane::transport
