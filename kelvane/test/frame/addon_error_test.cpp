#include "frame/addon_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

namespace kelvane {
namespace {

using Kind = AddonError::Kind;

TEST(AddonError, EveryLayerBecomesGenericFailureWithTheWrappedRenderingAlone) {
  const auto io = kv::err::IoError::os(ECONNREFUSED);
  const std::string rendering = R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })";
  ASSERT_EQ(io.debug(), rendering);
  const AddonError error = AddonError::io(io);
  EXPECT_EQ(error.kind(), Kind::Io);
  EXPECT_EQ(error.debug(), "Io(" + rendering + ")");
  const NodeError js = error.to_js_error();
  EXPECT_EQ(js.status(), Status::GenericFailure);
  EXPECT_EQ(js.reason(), rendering);

  const std::pair<Kind, const char*> layers[] = {
      {Kind::Ssh, "Ssh"},   {Kind::SshKeys, "SshKeys"}, {Kind::AgentAuthError, "AgentAuthError"},
      {Kind::Sftp, "Sftp"}, {Kind::Socks, "Socks"},     {Kind::Http, "Http"},
  };
  for (const auto& [kind, name] : layers) {
    AddonError e(kind, "SendError");
    EXPECT_EQ(e.debug(), std::string(name) + "(SendError)");
    EXPECT_EQ(std::move(e).to_js_error().reason(), "SendError");
  }
}

TEST(AddonError, NodeVariantPassesTheNodeErrorThroughUnchanged) {
  AddonError error(NodeError(Status::StringExpected, "Connection timeout"));
  EXPECT_EQ(error.kind(), Kind::Node);
  EXPECT_EQ(error.debug(), "Node(Error { status: StringExpected, reason: \"Connection timeout\" })");
  const NodeError js = error.to_js_error();
  EXPECT_EQ(js.status(), Status::StringExpected);
  EXPECT_EQ(js.reason(), "Connection timeout");
}

TEST(AddonError, AlternateRenderingPutsTheValueOnItsOwnIndentedLines) {
  EXPECT_EQ(AddonError(Kind::Ssh, "Disconnect").debug(true), "Ssh(\n    Disconnect,\n)");
  EXPECT_EQ(AddonError(Kind::Sftp, "Status {\n    code: 2,\n}").debug(true),
            "Sftp(\n    Status {\n        code: 2,\n    },\n)");
}

TEST(AddonError, EscapingFailuresBecomeTheirJavaScriptErrors) {
  auto of = [](auto thrown) {
    try {
      throw thrown;
    } catch (...) {
      return error_from_exception(std::current_exception());
    }
  };
  const NodeError node = of(NodeError(Status::QueueFull, "full"));
  EXPECT_EQ(node.status(), Status::QueueFull);
  EXPECT_EQ(node.reason(), "full");
  EXPECT_EQ(of(AddonError(Kind::Http, "EndOfFile")).reason(), "EndOfFile");
  EXPECT_EQ(of(Panic("a fixed text")).reason(), "a fixed text");
  EXPECT_EQ(of(Panic(std::string("made ") + "at run time")).reason(), "Panic in async function");
  EXPECT_EQ(of(std::runtime_error("hidden")).reason(), "Panic in async function");
  EXPECT_EQ(of(42).reason(), "Panic in async function");
  EXPECT_EQ(of(42).status(), Status::GenericFailure);
  try {
    throw std::logic_error("x");
  } catch (...) {
    EXPECT_EQ(error_from_exception(std::current_exception(), "Panic elsewhere").reason(), "Panic elsewhere");
  }
}

}  // namespace
}  // namespace kelvane
