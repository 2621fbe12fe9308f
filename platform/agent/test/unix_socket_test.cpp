/*
 * Tests unix_address's path rules and what connect_unix returns. Address errors carry InvalidInput
 * messages. Connect errors come back in the Os form, with the system's error code and kind. A
 * successful connect must yield a non-blocking, close-on-exec socket that can write to a scripted
 * peer.
 */
#include "agent/unix_socket.hpp"

#include <gtest/gtest.h>

#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "agent_peers.hpp"

namespace kv::agent {
namespace {

using test::TempDir;

// Returns the IoError's debug text, or "connected" when connect_unix produced a socket.
std::string connect_error(rt::Runtime& runtime, const std::string& path) {
  return test::run_on(runtime, [path]() -> asio::awaitable<std::string> {
    auto r = co_await connect_unix(path);
    if (auto* e = std::get_if<err::IoError>(&r)) co_return e->debug();
    co_return "connected";
  });
}

TEST(UnixAddress, RefusesNulBytesAndPathsOf104BytesOrMore) {
  const std::string nul("/tmp/a\0b", 8);
  const std::pair<std::string, std::string> cases[] = {
      {nul, R"(Error { kind: InvalidInput, message: "paths must not contain interior null bytes" })"},
      {std::string(104, 'a'), R"(Error { kind: InvalidInput, message: "path must be shorter than SUN_LEN" })"},
      {std::string(200, 'a'), R"(Error { kind: InvalidInput, message: "path must be shorter than SUN_LEN" })"},
      // The NUL rule comes first, whatever the length.
      {std::string(120, '\0'),
       R"(Error { kind: InvalidInput, message: "paths must not contain interior null bytes" })"},
  };
  for (const auto& [path, expected] : cases) {
    auto a = unix_address(path);
    // Failures are reported with the path's size, because the paths themselves are unprintable or
    // very long.
    ASSERT_TRUE(std::holds_alternative<err::IoError>(a)) << path.size();
    EXPECT_EQ(std::get<err::IoError>(a).debug(), expected);
  }
  auto longest = unix_address(std::string(103, 'a'));
  ASSERT_TRUE(std::holds_alternative<UnixAddress>(longest));
  // 103 path bytes plus the terminating NUL, after the offset of sun_path.
  EXPECT_EQ(std::get<UnixAddress>(longest).length, offsetof(sockaddr_un, sun_path) + 104);
  // The empty path gets the family alone, with no NUL counted.
  EXPECT_EQ(std::get<UnixAddress>(unix_address("")).length, offsetof(sockaddr_un, sun_path));
}

TEST(ConnectUnix, ReportsTheSystemsErrorsInTheOsForm) {
  rt::Runtime runtime(2);
  TempDir dir;
  // A socket file nobody listens on.
  const std::string stale = dir / "stale.sock";
  {
    // Binding creates the socket file. Closing without listen leaves a file that refuses
    // connections.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    stale.copy(a.sun_path, sizeof a.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  EXPECT_EQ(connect_error(runtime, dir / "missing.sock"),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
  EXPECT_EQ(connect_error(runtime, stale),
            R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })");
  // The empty address passes unix_address, but the system refuses it.
  EXPECT_EQ(connect_error(runtime, ""), R"(Os { code: 22, kind: InvalidInput, message: "Invalid argument" })");
  // 103 bytes is a path like any other: it is tried, and is simply not there.
  std::string long_path = dir / "";
  // Pads the path with x to exactly 103 bytes, the longest the address rule allows.
  long_path += std::string(103 - long_path.size(), 'x');
  EXPECT_EQ(connect_error(runtime, long_path),
            R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}

TEST(ConnectUnix, GivesANonBlockingCloseOnExecSocketConnectedToTheListener) {
  rt::Runtime runtime(2);
  TempDir dir;
  std::string received;
  {
    // The peer reads exactly five bytes. The check on received sits after this block, so the peer
    // is torn down before it runs.
    test::ScriptedServer peer(dir / "agent.sock", [&](int fd) { received = test::read_exact(fd, 5); });
    test::run_on(runtime, [&]() -> asio::awaitable<void> {
      auto r = co_await connect_unix(peer.path());
      auto& socket = std::get<UnixSocket>(r);
      const int fd = socket.native_handle();
      // connect_unix sets both flags itself, whichever socket creation path the platform took.
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      EXPECT_TRUE(::fcntl(fd, F_GETFL) & O_NONBLOCK);
      co_await asio::async_write(socket, asio::buffer(std::string_view("hello")), asio::use_awaitable);
    });
  }
  EXPECT_EQ(received, "hello");
}

}  // namespace
}  // namespace kv::agent
