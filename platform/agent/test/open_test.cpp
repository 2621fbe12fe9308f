/*
 * Tests that open_agent_client connects only for the Unix kind, and how its connect failures are
 * reported. A real listening Unix socket shows whether any connection attempt reached it. The
 * Pageant and Pipe kinds must fail with AgentFailure, with or without a path, and leave no queued
 * connection. Unix failures come back as IO key errors that carry the socket layer's messages and
 * codes.
 */
#include "agent/open.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include "agent_peers.hpp"

namespace kv::agent {
namespace {

using test::TempDir;

// Runs open_agent_client to completion on the runtime and returns the debug text of the key error
// it throws.
std::string open_error(rt::Runtime& runtime, AgentKind kind, std::optional<std::string> path) {
  return test::key_error_of(
      [&] { test::run_on(runtime, [&]() -> asio::awaitable<void> { co_await open_agent_client(kind, path); }); });
}

// A listener that records whether anyone tried to connect.
struct Listener {
  explicit Listener(const std::string& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    path.copy(a.sun_path, sizeof a.sun_path - 1);
    // Any setup failure aborts, since without the listener the checks below mean nothing.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 4) != 0) std::abort();
  }
  ~Listener() { ::close(fd); }
  bool has_pending_connection() const {
    pollfd p{fd, POLLIN, 0};
    // A listening socket polls readable once a connection is queued. The 50 ms timeout bounds the
    // wait, so no connection reads as false.
    return ::poll(&p, 1, 50) == 1;
  }
  int fd = -1;
};

TEST(OpenAgentClient, PageantAndPipeFailWithAgentFailureWithoutTouchingTheSocket) {
  rt::Runtime runtime(2);
  TempDir dir;
  Listener listener(dir / "agent.sock");
  for (AgentKind kind : {AgentKind::Pageant, AgentKind::Pipe}) {
    for (const std::optional<std::string>& path :
         {std::optional<std::string>(dir / "agent.sock"), std::optional<std::string>()}) {
      // Both a real socket path and no path at all must fail the same way for these kinds.
      EXPECT_EQ(open_error(runtime, kind, path), "AgentFailure");
    }
  }
  EXPECT_FALSE(listener.has_pending_connection());
  // The same path with the Unix kind does connect.
  test::run_on(runtime,
               [&]() -> asio::awaitable<void> { co_await open_agent_client(AgentKind::Unix, dir / "agent.sock"); });
  // This positive check shows the earlier false came from no attempt, not from a listener that
  // could not be reached.
  EXPECT_TRUE(listener.has_pending_connection());
}

TEST(OpenAgentClient, ConnectFailuresAreIoKeyErrors) {
  rt::Runtime runtime(2);
  TempDir dir;
  // 104 bytes is the first length the address rule refuses, so this fails before any socket is
  // made.
  EXPECT_EQ(open_error(runtime, AgentKind::Unix, std::string(104, 'a')),
            R"(IO(Error { kind: InvalidInput, message: "path must be shorter than SUN_LEN" }))");
  EXPECT_EQ(open_error(runtime, AgentKind::Unix, std::string("a\0b", 3)),
            R"(IO(Error { kind: InvalidInput, message: "paths must not contain interior null bytes" }))");
  EXPECT_EQ(open_error(runtime, AgentKind::Unix, dir / "none"),
            R"(IO(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");
  // An absent path is the empty address, which the system refuses.
  EXPECT_EQ(open_error(runtime, AgentKind::Unix, std::nullopt),
            R"(IO(Os { code: 22, kind: InvalidInput, message: "Invalid argument" }))");
}

}  // namespace
}  // namespace kv::agent
