#include "kelvane/transport/open.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <future>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/node_error.hpp"
#include "kelvane/transport/address.hpp"
#include "proxy/socks5.hpp"
#include "support.hpp"

namespace kelvane::transport {
namespace {

using namespace test;
using Opener = std::function<asio::awaitable<std::unique_ptr<TransportStream>>()>;

// What JavaScript would see: "ok:<kind>" or "<code>: <message>".
std::string outcome(kv::rt::Runtime& rt, Opener open, std::unique_ptr<TransportStream>* keep = nullptr) {
  return run(rt, [&]() -> asio::awaitable<std::string> {
    try {
      auto stream = co_await open();
      const std::string kind(stream->debug());
      if (keep) *keep = std::move(stream);
      co_return "ok:" + kind;
    } catch (...) {
      // Through the promise bridge's mapping; a layer's error names its case.
      const auto e = as_addon_error(std::current_exception());
      if (!e) throw;
      const NodeError js = e->to_js_error();
      std::string out = std::string(status_name(js.status())) + ": " + js.reason();
      if (e->kind() != AddonError::Kind::Node) out += " [" + std::string(kind_name(e->kind())) + "]";
      co_return out;
    }
  });
}

// Writes `data` and reads as many bytes back.
std::string round_trip(kv::rt::Runtime& rt, TransportStream& s, std::string data, std::size_t want) {
  return run(rt, [&]() -> asio::awaitable<std::string> {
    std::string_view rest = data;
    while (!rest.empty()) {
      rest.remove_prefix(co_await s.write_some({reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()}));
    }
    std::string out;
    std::uint8_t buf[256];
    while (out.size() < want) {
      const std::size_t n = co_await s.read_some({buf, std::min(sizeof buf, want - out.size())});
      if (n == 0) break;
      out.append(reinterpret_cast<char*>(buf), n);
    }
    co_return out;
  });
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  Server s([](int) {});
  return s.port();
}

}  // namespace

TEST(OpenSocket, ConnectsByLiteralOrByNameWithNodelayAndCarriesBytes) {
  Server server(echo);
  Server server6(echo, true);
  kv::rt::Runtime rt(2);
  const std::string p = std::to_string(server.port());
  const std::string p6 = std::to_string(server6.port());
  for (const std::string& address :
       {"127.0.0.1:" + p, "localhost:" + p, "localhost:+" + p, "[::1]:" + p6, "::1:" + p6}) {
    std::unique_ptr<TransportStream> stream;
    ASSERT_EQ(outcome(
                  rt, [&] { return open_socket(address); }, &stream),
              "ok:Socket")
        << address;
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ::getsockopt(stream->socket_descriptor(), IPPROTO_TCP, TCP_NODELAY, &nodelay, &len);
    EXPECT_EQ(nodelay, 1) << address;
    EXPECT_EQ(round_trip(rt, *stream, "hello " + address, 6 + address.size()), "hello " + address);
  }
}

TEST(OpenSocket, FailuresShowTheIoErrorsDisplayText) {
  kv::rt::Runtime rt(2);
  const std::string refused = "127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    std::string address;
    std::string expected;
  } cases[] = {
      {"localhost", "GenericFailure: invalid socket address"},
      {"localhost:65536", "GenericFailure: invalid port value"},
      {"localhost:ssh", "GenericFailure: invalid port value"},
      {"[::1]:ssh", "GenericFailure: invalid port value"},
      {refused, "GenericFailure: Connection refused (os error 111)"},
      {"kelvane-no-such-host.invalid:22", "GenericFailure: failed to lookup address information: "},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(outcome(rt, [&] { return open_socket(c.address); }).starts_with(c.expected)) << c.address;
  }
}

TEST(ConnectFirst, TriesAddressesInOrderAndReportsTheLastFailure) {
  Server server(echo);
  kv::rt::Runtime rt(1);
  const asio::ip::tcp::endpoint refusing(asio::ip::address_v4::loopback(), closed_port());
  const asio::ip::tcp::endpoint refusing6(asio::ip::address_v6::loopback(), closed_port());
  const asio::ip::tcp::endpoint accepting(asio::ip::address_v4::loopback(), server.port());
  auto attempt = [&](std::vector<asio::ip::tcp::endpoint> list) {
    return run(rt, [&]() -> asio::awaitable<std::string> {
      try {
        auto s = co_await connect_first(list);
        co_return "port " + std::to_string(s.remote_endpoint().port());
      } catch (const kv::stream::StreamError& e) {
        co_return e.error().debug();
      }
    });
  };
  EXPECT_EQ(attempt({refusing, accepting}), "port " + std::to_string(server.port()));
  EXPECT_EQ(attempt({refusing6, refusing}),
            "Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }");
  EXPECT_EQ(attempt({}), "Error { kind: InvalidInput, message: \"could not resolve to any address\" }");
}

TEST(OpenCommand, MakesACommandStreamOrShowsTheSpawnError) {
  auto stream = open_command("cat", {});
  EXPECT_EQ(stream->debug(), "Command");
  try {
    open_command("kelvane-no-such-program", {});
    FAIL();
  } catch (const NodeError& e) {
    EXPECT_EQ(e.status(), Status::GenericFailure);
    EXPECT_EQ(e.reason(), "No such file or directory (os error 2)");
  }
}

TEST(OpenHttpProxy, TunnelsAndServesTheBytesAfterTheHeaderFirst) {
  std::promise<std::string> request;
  Server proxy([&](int fd) {
    request.set_value(recv_until(fd, "\r\n\r\n"));
    send_all(fd, "HTTP/1.0 200 Connection established\r\n\r\nSSH-2.0-");
    echo(fd);
  });
  kv::rt::Runtime rt(2);
  std::unique_ptr<TransportStream> stream;
  ASSERT_EQ(outcome(
                rt, [&] { return open_http_proxy("127.0.0.1", proxy.port(), "ssh.test", 22); }, &stream),
            "ok:Socket");
  EXPECT_EQ(request.get_future().get(),
            "CONNECT ssh.test:22 HTTP/1.1\r\nHost: ssh.test:22\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  EXPECT_EQ(round_trip(rt, *stream, "tail", 8 + 4), "SSH-2.0-tail");
}

TEST(OpenHttpProxy, FailuresOfReachingTheProxyAndOfTheExchange) {
  Server refusing([](int fd) {
    recv_until(fd, "\r\n\r\n");
    send_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
  });
  kv::rt::Runtime rt(2);
  EXPECT_EQ(outcome(rt, [&] { return open_http_proxy("127.0.0.1", closed_port(), "t", 22); }),
            "GenericFailure: Connection refused (os error 111)");
  EXPECT_EQ(outcome(rt, [&] { return open_http_proxy("localhost", refusing.port(), "t", 22); }),
            "GenericFailure: HttpCode200(407) [Http]");
}

TEST(OpenSocksProxy, TunnelsThroughTheProxy) {
  std::promise<std::string> request;
  Server proxy([&](int fd) {
    std::string got(3 + 5 + 8 + 2, '\0');
    ::recv(fd, got.data(), 3, MSG_WAITALL);
    send_all(fd, std::string("\x05\x00", 2));
    ::recv(fd, got.data() + 3, got.size() - 3, MSG_WAITALL);
    request.set_value(got);
    send_all(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10));
    echo(fd);
  });
  kv::rt::Runtime rt(2);
  std::unique_ptr<TransportStream> stream;
  ASSERT_EQ(outcome(
                rt, [&] { return open_socks_proxy("localhost", proxy.port(), "ssh.test", 22); }, &stream),
            "ok:SocksProxy");
  EXPECT_EQ(request.get_future().get(), std::string("\x05\x01\x00\x05\x01\x00\x03\x08ssh.test\x00\x16", 18));
  EXPECT_EQ(round_trip(rt, *stream, "both ways", 9), "both ways");
}

TEST(OpenSocksProxy, Failures) {
  Server auth_only([](int fd) {
    char greeting[3];
    ::recv(fd, greeting, 3, MSG_WAITALL);
    send_all(fd, std::string("\x05\x02", 2));
  });
  Server untouched([](int) {});
  kv::rt::Runtime rt(2);
  EXPECT_EQ(outcome(rt, [&] { return open_socks_proxy("127.0.0.1", auth_only.port(), "t", 22); }),
            "GenericFailure: AuthorizationRequired [Socks]");
  EXPECT_EQ(outcome(rt, [&] { return open_socks_proxy("127.0.0.1", closed_port(), "t", 22); }),
            "GenericFailure: ProxyServerUnreachable [Socks]");
  // An overlong target fails before any connection is made.
  EXPECT_EQ(outcome(rt, [&] { return open_socks_proxy("127.0.0.1", untouched.port(), std::string(256, 'a'), 22); }),
            "GenericFailure: InvalidTargetAddress(\"overlong domain\") [Socks]");
  EXPECT_EQ(untouched.accepted(), 0);
  EXPECT_TRUE(outcome(rt, [&] { return open_socks_proxy("kelvane-no-such-host.invalid", 1080, "t", 22); })
                  .starts_with("GenericFailure: Io(Custom { kind: Uncategorized, error: \"failed to lookup address "
                               "information: "))
      << outcome(rt, [&] { return open_socks_proxy("kelvane-no-such-host.invalid", 1080, "t", 22); });
}

}  // namespace kelvane::transport
