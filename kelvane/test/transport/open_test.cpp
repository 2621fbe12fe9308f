#include "kelvane/transport/open.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>

#include <future>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/node_error.hpp"
#include "kelvane/transport/address.hpp"
#include "proxy/socks5.hpp"
#include "support.hpp"
#include "test_support/fail_count.hpp"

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
      if (e->kind() != AddonError::Kind::Node) out += " [" + std::string(kv::err::layer_name(e->kind())) + "]";
      co_return out;
    }
  });
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  Server s([](int) {});
  return s.port();
}

// A proxy's side of a handshake, step by step (a read of what the client sends, a write
// of a piece of the answer), asking `count` before each: the step that fails drops the
// connection instead. A read drops it once the client's bytes have come, leaving them
// unread (the client is reset); a write drops it at once (the client reads the end).
class DroppingProxy {
 public:
  DroppingProxy(int fd, kv::test::FailCount& count) : fd_(fd), count_(count) {}

  bool read(std::size_t n) { return !dropped_at_read() && kv::test::read_exact(fd_, n).size() == n; }
  bool read_until(std::string_view end) { return !dropped_at_read() && kv::test::read_until(fd_, end).ends_with(end); }
  bool write(std::string_view piece) {
    if (count_.fail()) return false;
    kv::test::write_all(fd_, piece);
    return true;
  }

 private:
  bool dropped_at_read() {
    if (!count_.fail()) return false;
    char c;
    (void)::recv(fd_, &c, 1, MSG_PEEK);
    return true;
  }

  int fd_;
  kv::test::FailCount& count_;
};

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
    request.set_value(read_until(fd, "\r\n\r\n"));
    write_all(fd, "HTTP/1.0 200 Connection established\r\n\r\nSSH-2.0-");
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
    read_until(fd, "\r\n\r\n");
    write_all(fd, "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n");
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
    write_all(fd, std::string("\x05\x00", 2));
    ::recv(fd, got.data() + 3, got.size() - 3, MSG_WAITALL);
    request.set_value(got);
    write_all(fd, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x16", 10));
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
    write_all(fd, std::string("\x05\x02", 2));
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

// The proxy drops the connection at its nth step, for n = 0, 1, ... until the failure
// no longer fires: each step of each handshake fails once. The opener fails with its
// proxy client's error for that step, and leaves no descriptor open.
TEST(OpenProxies, AProxyDroppingTheConnectionAtAnyStepFailsCleanly) {
  kv::rt::Runtime rt(2);
  {
    // Warm up what each worker opens once (its reactor).
    Server server([](int) {});
    const std::string address = "127.0.0.1:" + std::to_string(server.port());
    for (unsigned w = 0; w < rt.workers(); ++w) {
      run(rt, [&]() -> asio::awaitable<void> { co_await open_socket(address); });
    }
  }
  const int fds = open_fd_count();

  const std::string reset = "Os { code: 104, kind: ConnectionReset, message: \"Connection reset by peer\" }";
  const std::string socks_reset = "GenericFailure: Io(" + reset + ") [Socks]";
  const std::string socks_eof = "GenericFailure: Io(Kind(UnexpectedEof)) [Socks]";
  const std::string http_reset = "GenericFailure: IoError(" + reset + ") [Http]";
  const std::string http_eof = "GenericFailure: EndOfFile [Http]";
  struct Case {
    std::string name;
    std::function<asio::awaitable<std::unique_ptr<TransportStream>>(std::uint16_t port)> open;
    std::function<void(DroppingProxy&)> play;
    std::vector<std::string> failures;  // by step
    std::string success;
  } cases[] = {
      {"SOCKS5",
       [](std::uint16_t port) { return open_socks_proxy("127.0.0.1", port, "ssh.test", 22); },
       [](DroppingProxy& p) {
         (void)(p.read(3) && p.write(std::string("\x05", 1)) && p.write(std::string("\x00", 1)) &&
                p.read(4 + 1 + 8 + 2) && p.write(std::string("\x05\x00\x00\x01", 4)) &&
                p.write(std::string("\x7f\x00\x00\x01\x00\x16", 6)));
       },
       {socks_reset, socks_eof, socks_eof, socks_reset, socks_eof, socks_eof},
       "ok:SocksProxy"},
      {"HTTP CONNECT",
       [](std::uint16_t port) { return open_http_proxy("127.0.0.1", port, "ssh.test", 22); },
       [](DroppingProxy& p) { (void)(p.read_until("\r\n\r\n") && p.write("HTTP/1.1 200 OK\r\n") && p.write("\r\n")); },
       {http_reset, http_eof, http_eof},
       "ok:Socket"},
  };
  for (const auto& c : cases) {
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE(c.name + ": step " + std::to_string(n) + " drops the connection");
      kv::test::FailCount count(n);
      std::string got;
      {
        Server proxy([&](int fd) {
          DroppingProxy p(fd, count);
          c.play(p);
        });
        got = outcome(rt, [&] { return c.open(proxy.port()); });
      }
      EXPECT_EQ(open_fd_count(), fds);
      if (!count.fired()) {
        EXPECT_EQ(got, c.success);
        EXPECT_EQ(n, c.failures.size());
        break;
      }
      EXPECT_EQ(got, c.failures[n]);
    }
  }
}

}  // namespace kelvane::transport
