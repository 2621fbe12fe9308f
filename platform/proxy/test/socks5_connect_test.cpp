#include "proxy/socks5_connect.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <string>

#include "proxy/socks_error.hpp"
#include "proxy/test/support/faulty_exchange.hpp"
#include "stream/socket_stream.hpp"
#include "test_support/scripted_server.hpp"

namespace kv::proxy {
namespace {

using kv::test::ScriptedServer;
using namespace std::string_literals;

// Runs the handshake for `target` against the server; on success sends "ping" and
// reads 4 bytes back through the same socket. Returns "ok:<bytes read>" or the
// error's rendering.
std::string handshake(const ScriptedServer& server, const TargetAddr& target) {
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  socket.connect({asio::ip::address_v4::loopback(), server.port()});
  stream::SocketStream proxy(std::move(socket));
  auto fut = asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<std::string> {
        try {
          co_await socks5_handshake(proxy, target);
        } catch (const SocksError& e) {
          co_return e.debug();
        }
        const std::uint8_t ping[] = {'p', 'i', 'n', 'g'};
        co_await stream::write_all(proxy, ping);
        std::string back(4, '\0');
        co_await stream::read_exact(proxy, {reinterpret_cast<std::uint8_t*>(back.data()), back.size()});
        co_return "ok:" + back;
      },
      asio::use_future);
  ctx.run();
  return fut.get();
}

// A proxy that answers the greeting with `method`, then (if given) the request with
// `reply`, then echoes 4 bytes (if `echo`) and closes. What it read is kept in *seen.
ScriptedServer proxy(const std::string& method, const std::string& reply, std::string* seen, bool echo) {
  return ScriptedServer([=](int fd) {
    *seen = kv::test::read_exact(fd, 3);
    kv::test::write_all(fd, method);
    if (reply.empty()) return;
    const std::string head = kv::test::read_exact(fd, 5);
    *seen += head;
    if (head.size() == 5) *seen += kv::test::read_exact(fd, static_cast<unsigned char>(head[4]) + 2u);
    kv::test::write_all(fd, reply);
    if (echo) kv::test::write_all(fd, kv::test::read_exact(fd, 4));
  });
}

}  // namespace

TEST(Socks5Connect, ConnectsAndTheSocketCarriesTheTunnel) {
  const std::string ok = "\x05\x00"s;
  struct Case {
    std::string reply;
  } cases[] = {
      {"\x05\x00\x00\x01\x7f\x00\x00\x01\x12\x34"s},
      {"\x05\x00\x00\x03\x04host\x12\x34"s},
      {"\x05\x00\x00\x04"s + std::string(16, '\x01') + "\x12\x34"s},
  };
  for (const auto& c : cases) {
    std::string seen;
    std::string result;
    {
      ScriptedServer server = proxy(ok, c.reply, &seen, true);
      result = handshake(server, make_target("ssh.test", 2222));
    }
    EXPECT_EQ(result, "ok:ping");
    EXPECT_EQ(seen,
              "\x05\x01\x00"
              "\x05\x01\x00\x03\x08ssh.test\x08\xae"s);
  }
}

TEST(Socks5Connect, ProxyRefusalsAndBrokenReplies) {
  struct Case {
    std::string method;
    std::string reply;
    std::string expected;
  } cases[] = {
      {"\x05\x02"s, "", "AuthorizationRequired"},
      {"\x05\xff"s, "", "NoAcceptableAuthMethods"},
      {"\x05"s, "", "Io(Kind(UnexpectedEof))"},
      {"\x05\x00"s, "\x05\x05\x00\x01"s, "ConnectionRefused"},
      {"\x05\x00"s, "\x05\x09\x00\x01"s, "UnknownError"},
      {"\x05\x00"s, "\x04\x00\x00\x01"s, "InvalidResponseVersion"},
      {"\x05\x00"s, "\x05\x00\x01\x01"s, "InvalidReservedByte"},
      {"\x05\x00"s, "\x05\x00\x00\x07"s, "UnknownAddressType"},
      {"\x05\x00"s, "\x05\x00\x00\x01\x7f\x00"s, "Io(Kind(UnexpectedEof))"},
      {"\x05\x00"s, "\x05\x00\x00\x03\x02\xc3\x28\x00\x16"s, "InvalidTargetAddress(\"not a valid UTF-8 string\")"},
  };
  for (const auto& c : cases) {
    std::string seen;
    ScriptedServer server = proxy(c.method, c.reply, &seen, false);
    EXPECT_EQ(handshake(server, make_target("target.test", 22)), c.expected) << c.expected;
  }
}

// The client's stream fails at its nth read or write, for n = 0, 1, ... until the
// failure no longer fires: the two writes and the six reads of the handshake (the
// method choice and the reply come in pieces) fail once each. The handshake fails with
// the stream's failure, or with UnexpectedEof where the stream ended.
TEST(Socks5Connect, AStreamFailureAtAnyStepIsAnIoError) {
  using test::FaultKind;
  using test::FaultOp;
  const auto play_proxy = [](stream::ByteStream& client) -> asio::awaitable<void> {
    std::array<std::uint8_t, 3 + 4 + 1 + 8 + 2> asked{};  // greeting; request for ssh.test
    const std::vector<std::string> method = {"\x05"s, "\x00"s};
    const std::vector<std::string> reply = {"\x05\x00\x00\x03"s, "\x04"s, "host"s, "\x12\x34"s};
    co_await stream::read_exact(client, std::span(asked).first(3));
    co_await test::send_pieces(client, method);
    co_await stream::read_exact(client, std::span(asked).subspan(3));
    co_await test::send_pieces(client, reply);
  };
  const auto client = [](stream::ByteStream& proxy) -> asio::awaitable<std::string> {
    try {
      co_await socks5_handshake(proxy, make_target("ssh.test", 22));
    } catch (const SocksError& e) {
      co_return e.debug();
    }
    co_return "ok";
  };
  const std::string injected = "Io(" + stream::test::injected_fault().debug() + ")";
  test::expect_each_step_to_fail(client, play_proxy,
                                 {
                                     {FaultOp::Read, FaultKind::Error, injected, 6},
                                     {FaultOp::Read, FaultKind::End, "Io(Kind(UnexpectedEof))", 6},
                                     {FaultOp::Write, FaultKind::Error, injected, 2},
                                     {FaultOp::Write, FaultKind::End, "Io(Kind(BrokenPipe))", 2},
                                 },
                                 "ok");
}

}  // namespace kv::proxy
