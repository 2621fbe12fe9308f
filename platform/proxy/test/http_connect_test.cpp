/*
 * Tests http_connect over a loopback socket to a ScriptedServer and over a stream that injects
 * faults. It checks the request bytes sent, the bytes returned after the header, and the debug
 * text of each failure.
 */
#include "proxy/http_connect.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>
#include <string>

#include "proxy/http_error.hpp"
#include "proxy/test/support/faulty_exchange.hpp"
#include "stream/socket_stream.hpp"
#include "test_support/scripted_server.hpp"

namespace kv::proxy {
namespace {

using kv::test::ScriptedServer;

// An empty error means the exchange succeeded; leftover then holds the bytes it returned.
struct Result {
  std::string leftover;
  std::string error;
};

// Connects to the server and runs the exchange for target host:port.
Result connect_through(const ScriptedServer& server, std::string host, std::uint16_t port) {
  // Each call gets its own io_context; run() returns once the spawned coroutine finishes, so
  // fut.get() has its result ready.
  asio::io_context ctx;
  asio::ip::tcp::socket socket(ctx);
  socket.connect({asio::ip::address_v4::loopback(), server.port()});
  stream::SocketStream proxy(std::move(socket));
  auto fut = asio::co_spawn(
      ctx,
      [&]() -> asio::awaitable<Result> {
        Result r;
        try {
          const auto rest = co_await http_connect(proxy, host, port);
          r.leftover.assign(rest.begin(), rest.end());
        } catch (const HttpError& e) {
          r.error = e.debug();
        }
        co_return r;
      },
      asio::use_future);
  ctx.run();
  return fut.get();
}

// A proxy that reads the request, answers `reply`, and closes.
ScriptedServer answering(const std::string& reply, std::string* request = nullptr) {
  // The handler reads up to the request's blank line, records it if asked, and writes the reply.
  return ScriptedServer([reply, request](int fd) {
    const std::string got = kv::test::read_until(fd, "\r\n\r\n");
    if (request) *request = got;
    kv::test::write_all(fd, reply);
  });
}

}  // namespace

TEST(HttpConnect, SendsTheRequestAndKeepsTheBytesAfterTheHeader) {
  std::string request;
  Result r;
  {
    ScriptedServer server = answering("HTTP/1.0 200 Connection established\r\n\r\nSSH-2.0-test\r\n", &request);
    // An IPv6 literal target shows the host written without brackets, as the expected request text
    // states.
    r = connect_through(server, "::1", 22);
  }
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(request, "CONNECT ::1:22 HTTP/1.1\r\nHost: ::1:22\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  // The bytes after the blank line come back as leftover rather than being dropped.
  EXPECT_EQ(r.leftover, "SSH-2.0-test\r\n");
}

TEST(HttpConnect, ProxyFailuresRenderAsTheClientsError) {
  // Filler lines are 72 bytes each and are added until the text passes 5000 bytes. The header thus
  // crosses 4096 at a whole line, and the failure carries the text read so far, of which only the
  // start is compared.
  std::string big = "HTTP/1.1 200 OK\r\n";
  while (big.size() < 5000) big += "X-Filler: " + std::string(60, 'b') + "\r\n";
  struct Case {
    std::string reply;
    std::string expected_prefix;
  } cases[] = {
      {"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", "HttpCode200(407)"},
      {"HTTP/2 200\r\n\r\n", "HttpParseError(Version)"},
      {"HTTP/1.1 200 OK\n\n", "EndOfFile"},
      {"HTTP/1.1 200 OK\r\nX: y\r\n", "EndOfFile"},
      {"", "EndOfFile"},
      {big + "\r\n", "MaximumResponseHeaderLengthExceeded(\"HTTP/1.1 200 OK\\r\\nX-Filler: bbb"},
  };
  // Bare-LF lines never end the header, and neither does a header without its blank line or an
  // empty reply, so those three reach the end of the stream and fail as EndOfFile.
  for (const auto& c : cases) {
    ScriptedServer server = answering(c.reply);
    const Result r = connect_through(server, "target", 22);
    EXPECT_TRUE(r.error.starts_with(c.expected_prefix)) << c.reply.substr(0, 40) << " -> " << r.error.substr(0, 80);
  }
}

TEST(HttpConnect, AResetIsAnIoError) {
  ScriptedServer server([](int fd) {
    kv::test::read_until(fd, "\r\n\r\n");
    // Lingering with a zero timeout makes the close send RST, which the client's read reports as
    // ConnectionReset.
    linger l{1, 0};  // close with RST
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  });
  const Result r = connect_through(server, "target", 22);
  EXPECT_EQ(r.error, "IoError(Os { code: 104, kind: ConnectionReset, message: \"Connection reset by peer\" })");
}

// The client's stream fails at its nth read or write, for n = 0, 1, ... until the
// failure no longer fires: the request's write and each of the three reads of the
// answer fail once. The exchange fails with the stream's failure, or with EndOfFile
// where the stream ended.
TEST(HttpConnect, AStreamFailureAtAnyStepIsTheExchangesFailure) {
  using test::FaultKind;
  using test::FaultOp;
  const auto play_proxy = [](stream::ByteStream& client) -> asio::awaitable<void> {
    std::string request;
    // Reads one byte at a time until the request's blank line; a stream that ends first just stops
    // the proxy.
    while (!request.ends_with("\r\n\r\n")) {
      std::uint8_t c;
      if (co_await client.read_some({&c, 1}) == 0) co_return;
      request.push_back(static_cast<char>(c));
    }
    // The answer comes in three pieces, and the last holds the blank line's CR LF plus "SSH-", so
    // success reads "ok:SSH-".
    const std::vector<std::string> answer = {"HTTP/1.0 200 Connection established\r\n", "Proxy-agent: t\r\n",
                                             "\r\nSSH-"};
    co_await test::send_pieces(client, answer);
  };
  const auto client = [](stream::ByteStream& proxy) -> asio::awaitable<std::string> {
    try {
      const auto rest = co_await http_connect(proxy, "target", 22);
      co_return "ok:" + std::string(rest.begin(), rest.end());
    } catch (const HttpError& e) {
      co_return e.debug();
    }
  };
  // An injected error reaches the client wrapped as IoError(...), like any stream failure.
  const std::string injected = "IoError(" + stream::test::injected_fault().debug() + ")";
  // Each entry gives the operation to fail, how it fails, the expected text and the number of such
  // steps, which are the three answer reads and the one request write. An ended write reports
  // BrokenPipe, while an ended read becomes the reader's EndOfFile.
  test::expect_each_step_to_fail(client, play_proxy,
                                 {
                                     {FaultOp::Read, FaultKind::Error, injected, 3},
                                     {FaultOp::Read, FaultKind::End, "EndOfFile", 3},
                                     {FaultOp::Write, FaultKind::Error, injected, 1},
                                     {FaultOp::Write, FaultKind::End, "IoError(Kind(BrokenPipe))", 1},
                                 },
                                 "ok:SSH-");
}

}  // namespace kv::proxy
