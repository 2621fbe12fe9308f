#include "kelvane/transport/transport_stream.hpp"

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/wait.h>

#include <asio/redirect_error.hpp>
#include <future>

#include "support.hpp"

namespace kelvane::transport {
namespace {

using namespace test;

OwnedFd connect_fd(std::uint16_t port) {
  OwnedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
  return fd;
}

}  // namespace

TEST(TransportStream, KindsRenderByNameAndAnswerTheGatheredWriteQuery) {
  Server server(echo);
  kv::rt::Runtime rt(1);
  auto socket = TransportStream::socket(connect_fd(server.port()));
  auto socks = TransportStream::socks_proxy(connect_fd(server.port()), kv::proxy::make_target("x", 1));
  auto command = TransportStream::command(ChildProcess::spawn("cat", {}));
  EXPECT_EQ(socket->debug(), "Socket");
  EXPECT_EQ(socks->debug(), "SocksProxy");
  EXPECT_EQ(command->debug(), "Command");
  EXPECT_TRUE(socket->prefers_vectored_writes());
  EXPECT_TRUE(command->prefers_vectored_writes());
  EXPECT_FALSE(socks->prefers_vectored_writes());
}

TEST(TransportStream, SocketServesItsPrefixFirstThenCarriesBytesBothWays) {
  Server server(echo);
  kv::rt::Runtime rt(2);
  auto stream = TransportStream::socket(connect_fd(server.port()), {'S', 'S', 'H', '-'});
  const std::string got = run(rt, [&]() -> asio::awaitable<std::string> {
    std::uint8_t two[2];
    std::string out;
    out.append(reinterpret_cast<char*>(two), co_await stream->read_some(two));  // part of the prefix
    co_await kv::stream::write_all(*stream, bytes("echoed"));
    out += co_await read_up_to(*stream, 2 + 6);
    co_await stream->flush();
    co_return out;
  });
  EXPECT_EQ(got, "SSH-echoed");
}

TEST(TransportStream, ShutdownEndsTheSendingSideOnly) {
  std::promise<std::string> seen;
  Server server([&](int fd) {
    seen.set_value(recv_to_end(fd));  // returns at our end of stream
    write_all(fd, "after");
  });
  kv::rt::Runtime rt(1);
  for (bool socks : {false, true}) {
    seen = {};
    auto stream = socks ? TransportStream::socks_proxy(connect_fd(server.port()), kv::proxy::make_target("x", 1))
                        : TransportStream::socket(connect_fd(server.port()));
    const std::string back = run(rt, [&]() -> asio::awaitable<std::string> {
      co_await kv::stream::write_all(*stream, bytes("bye"));
      co_await stream->shutdown();
      co_return co_await read_up_to(*stream, 100);  // the peer's data still arrives
    });
    EXPECT_EQ(seen.get_future().get(), "bye");
    EXPECT_EQ(back, "after");
    stream.reset();  // a second shutdown in the release is harmless
  }
}

// An unused socket transport that is dropped: the server sees the end of the stream.
TEST(TransportStream, ReleasingAnUnusedSocketEndsTheServersStream) {
  std::promise<std::string> seen;
  Server server([&](int fd) { seen.set_value(recv_to_end(fd)); });
  auto stream = TransportStream::socket(connect_fd(server.port()));
  stream.reset();  // no runtime exists here: the release needs none
  EXPECT_EQ(seen.get_future().get(), "");
}

TEST(TransportStream, CommandCarriesBytesThroughTheChildsStandardInputAndOutput) {
  kv::rt::Runtime rt(2);
  auto stream = TransportStream::command(ChildProcess::spawn("cat", {}));
  const std::string got = run(rt, [&]() -> asio::awaitable<std::string> {
    co_await kv::stream::write_all(*stream, bytes("through cat"));
    co_await stream->shutdown();  // does nothing: cat's input stays open
    co_await kv::stream::write_all(*stream, bytes("!"));
    co_return co_await read_up_to(*stream, 12);
  });
  EXPECT_EQ(got, "through cat!");
}

TEST(TransportStream, CommandReadsEndOfStreamAndAWriteToAGoneChildIsBrokenPipe) {
  kv::rt::Runtime rt(1);
  // The child exits at once; writing to it must not raise SIGPIPE in this process
  // (whose SIGPIPE is at its default action: it would die).
  auto stream = TransportStream::command(ChildProcess::spawn("true", {}));
  const std::string outcome = run(rt, [&]() -> asio::awaitable<std::string> {
    std::uint8_t buf[16];
    if (co_await stream->read_some(buf) != 0) co_return "data?";
    // End of stream on stdout can come a moment before the exiting child's stdin is
    // released; once it has exited (not yet reaped) both are gone.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(stream->child()->pid()), &info, WEXITED | WNOWAIT);
    try {
      for (int i = 0; i < 100; ++i) co_await kv::stream::write_all(*stream, bytes("x"));
    } catch (const kv::stream::StreamError& e) {
      co_return e.error().display();
    }
    co_return "no error";
  });
  EXPECT_EQ(outcome, "Broken pipe (os error 32)");
  const pid_t pid = stream->child()->pid();
  stream.reset();
  EXPECT_FALSE(process_exists(pid));
}

}  // namespace kelvane::transport
