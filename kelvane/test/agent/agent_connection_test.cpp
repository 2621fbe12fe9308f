/*
 * Checks that snapshot and path report an AgentConnection's kind and path, whether given at
 * construction or set later, and that a move keeps both. Also checks that each failing
 * open_agent_client surfaces as an SshKeys failure whose JavaScript error has GenericFailure
 * status and keeps only the inner key error text. The open cases run in turn on a one-thread
 * runtime, each waited on through a future.
 */
#include "kelvane/agent/agent_connection.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "kelvane/frame/addon_error.hpp"
#include "runtime/runtime.hpp"

namespace kelvane::agent {
namespace {

TEST(AgentConnection, SnapshotsAndMovesKeepKindAndPath) {
  AgentConnection c(AgentKind::Unix, std::nullopt);
  EXPECT_EQ(c.snapshot().kind, AgentKind::Unix);
  EXPECT_FALSE(c.snapshot().path);
  c.set_path("/run/a");
  c.set_kind(AgentKind::Pipe);
  AgentConnection moved(std::move(c));
  const auto snap = moved.snapshot();
  EXPECT_EQ(snap.kind, AgentKind::Pipe);
  EXPECT_EQ(snap.path, "/run/a");
  EXPECT_EQ(moved.path(), "/run/a");
}

// The 104-byte Unix path fails with the SUN_LEN message. The short path to a missing socket
// reaches the OS instead and fails with NotFound.
TEST(AgentConnection, OpenFailuresAreSshKeysErrorsWithTheKeyErrorAlone) {
  kv::rt::Runtime runtime(1);
  const std::pair<AgentConnection, std::string> cases[] = {
      {AgentConnection(AgentKind::Pageant, "/tmp"), "AgentFailure"},
      {AgentConnection(AgentKind::Pipe, std::nullopt), "AgentFailure"},
      {AgentConnection(AgentKind::Unix, std::string(104, 'p')),
       R"(IO(Error { kind: InvalidInput, message: "path must be shorter than SUN_LEN" }))"},
      {AgentConnection(AgentKind::Unix, "/nonexistent/agent.sock"),
       R"(IO(Os { code: 2, kind: NotFound, message: "No such file or directory" }))"},
  };
  for (const auto& [connection, expected] : cases) {
    try {
      asio::co_spawn(runtime.executor(), open_agent_client(connection), asio::use_future).get();
      // Reached only if the open succeeded; the expected text is printed to show which case did.
      FAIL() << expected;
    } catch (...) {
      EXPECT_EQ(failure_debug(std::current_exception()), "SshKeys(" + expected + ")");
      const NodeError js = error_from_exception(std::current_exception());
      EXPECT_EQ(js.status(), Status::GenericFailure);
      EXPECT_EQ(js.reason(), expected);
    }
  }
}

}  // namespace
}  // namespace kelvane::agent
