#include "lib/client_errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "keys/error.hpp"
#include "ssh/error.hpp"
#include "ssh/stream.hpp"

namespace kelvane {
namespace {

template <typename E>
std::exception_ptr failure(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(ClientErrors, EachLayerBecomesItsAddonErrorCase) {
  const auto io = kv::err::IoError::os(ECONNRESET);
  const struct {
    std::exception_ptr failure;
    AddonError::Kind kind;
    std::string debug;
    std::string js_message;
  } cases[] = {
      {failure(kv::ssh::Error(kv::ssh::ErrorCode::KeepaliveTimeout)), AddonError::Kind::Ssh, "Ssh(KeepaliveTimeout)",
       "KeepaliveTimeout"},
      {failure(kv::ssh::Error::channel_open_failure(2, "refused")), AddonError::Kind::Ssh,
       "Ssh(ChannelOpenFailure(ConnectFailed))", "ChannelOpenFailure(ConnectFailed)"},
      {failure(kv::ssh::AgentAuthError::send()), AddonError::Kind::AgentAuthError, "AgentAuthError(Send(SendError))",
       "Send(SendError)"},
      {failure(kv::keys::KeyError(kv::keys::KeyError::Kind::AgentFailure)), AddonError::Kind::SshKeys,
       "SshKeys(AgentFailure)", "AgentFailure"},
      {failure(kv::ssh::StreamError(io)), AddonError::Kind::Io, "Io(" + io.debug() + ")", io.debug()},
      {failure(AddonError(AddonError::Kind::Http, "Status(407)")), AddonError::Kind::Http, "Http(Status(407))",
       "Status(407)"},
  };
  for (const auto& c : cases) {
    const auto error = as_addon_error(c.failure);
    ASSERT_TRUE(error) << c.debug;
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->debug(), c.debug);
    EXPECT_EQ(render_session_failure(c.failure), c.debug);
    const NodeError js = session_failure_js_error(c.failure);
    EXPECT_EQ(js.status(), Status::GenericFailure);
    EXPECT_EQ(js.reason(), c.js_message);
  }
}

TEST(ClientErrors, ANodeErrorPassesThroughUnchanged) {
  const auto f = failure(NodeError(Status::BooleanExpected, "A boolean was expected"));
  const auto error = as_addon_error(f);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), AddonError::Kind::Node);
  const NodeError js = session_failure_js_error(f);
  EXPECT_EQ(js.status(), Status::BooleanExpected);
  EXPECT_EQ(js.reason(), "A boolean was expected");
  EXPECT_EQ(render_session_failure(f), "Node(" + NodeError(Status::BooleanExpected, "A boolean was expected").debug() + ")");
}

TEST(ClientErrors, AnythingElseStaysAPanic) {
  const auto f = failure(std::runtime_error("assembled at run time"));
  EXPECT_FALSE(as_addon_error(f));
  EXPECT_THROW(rethrow_as_addon_error(f), std::runtime_error);
  EXPECT_EQ(session_failure_js_error(f).reason(), "Panic in async function");
  EXPECT_THROW(rethrow_as_addon_error(failure(kv::ssh::Error::send_error())), AddonError);
}

}  // namespace
}  // namespace kelvane
