/*
 * Tests how thrown values become AddonError and then NodeError for JavaScript. as_addon_error
 * sorts each recognised error type into a Kind. debug renders the error as "Kind(inner)".
 * to_js_error and error_from_exception give GenericFailure with the inner rendering alone as the
 * reason; only the Node kind keeps its own status. Values with no case, or foreign exceptions,
 * come out as panic texts, and the caller may choose that text.
 */
#include "kelvane/frame/addon_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "crypto/error.hpp"
#include "keys/error.hpp"
#include "proxy/http_error.hpp"
#include "proxy/socks_error.hpp"
#include "sftp/error.hpp"
#include "sftp/file_error.hpp"
#include "ssh/error.hpp"
#include "ssh/packet_error.hpp"
#include "stream/byte_stream.hpp"
#include "wire/error.hpp"

namespace kelvane {
namespace {

using Kind = AddonError::Kind;

// Wraps a value in an exception_ptr, the form as_addon_error, failure_debug and
// error_from_exception take.
template <typename E>
std::exception_ptr failure(E e) {
  return std::make_exception_ptr(std::move(e));
}

// A StreamError carrying an IoError becomes the Io kind. The debug output wraps the IoError
// rendering in "Io(...)", and the JavaScript reason is that rendering with no prefix.
TEST(AddonError, EveryLayerBecomesGenericFailureWithTheWrappedRenderingAlone) {
  const auto io = kv::err::IoError::os(ECONNREFUSED);
  const std::string rendering = R"(Os { code: 111, kind: ConnectionRefused, message: "Connection refused" })";
  ASSERT_EQ(io.debug(), rendering);
  const AddonError error = *as_addon_error(failure(kv::stream::StreamError(io)));
  EXPECT_EQ(error.kind(), Kind::Io);
  EXPECT_EQ(error.debug(), "Io(" + rendering + ")");
  const NodeError js = error.to_js_error();
  EXPECT_EQ(js.status(), Status::GenericFailure);
  EXPECT_EQ(js.reason(), rendering);

  const std::pair<Kind, const char*> layers[] = {
      {Kind::Ssh, "Ssh"},   {Kind::SshKeys, "SshKeys"}, {Kind::AgentAuthError, "AgentAuthError"},
      {Kind::Sftp, "Sftp"}, {Kind::Socks, "Socks"},     {Kind::Http, "Http"},
  };
  // Each listed layer name wraps its text in debug, but the JavaScript reason drops the layer name
  // and keeps only the text.
  for (const auto& [kind, name] : layers) {
    AddonError e(kind, "SendError");
    EXPECT_EQ(e.debug(), std::string(name) + "(SendError)");
    EXPECT_EQ(std::move(e).to_js_error().reason(), "SendError");
  }
}

// A NodeError inside an AddonError keeps its own status, here StringExpected. Its debug output
// nests the NodeError's own "Error { ... }" rendering.
TEST(AddonError, NodeVariantPassesTheNodeErrorThroughUnchanged) {
  AddonError error(NodeError(Status::StringExpected, "Connection timeout"));
  EXPECT_EQ(error.kind(), Kind::Node);
  EXPECT_EQ(error.debug(), "Node(Error { status: StringExpected, reason: \"Connection timeout\" })");
  const NodeError js = error.to_js_error();
  EXPECT_EQ(js.status(), Status::StringExpected);
  EXPECT_EQ(js.reason(), "Connection timeout");
}

TEST(AddonError, AlternateRenderingPutsTheValueOnItsOwnIndentedLines) {
  // debug(true) puts the value on its own line, indented four spaces, with a trailing comma.
  EXPECT_EQ(AddonError(Kind::Ssh, "Disconnect").debug(true), "Ssh(\n    Disconnect,\n)");
  // For a value spanning several lines, every line gains four more spaces, so the inner "code: 2,"
  // sits at eight.
  EXPECT_EQ(AddonError(Kind::Sftp, "Status {\n    code: 2,\n}").debug(true),
            "Sftp(\n    Status {\n        code: 2,\n    },\n)");
}

TEST(AddonError, EachPlatformErrorBecomesItsLayersCase) {
  const auto io = kv::err::IoError::os(ECONNRESET);
  const auto file = kv::sftp::FileError::text(kv::err::ErrorKind::InvalidData, "more data than asked for");
  // Each row gives a thrown value, the Kind it must map to, its debug text and its JavaScript
  // reason.
  const struct {
    std::exception_ptr failure;
    Kind kind;
    std::string debug;
    std::string js_message;
  } cases[] = {
      {failure(kv::ssh::Error(kv::ssh::ErrorCode::KeepaliveTimeout)), Kind::Ssh, "Ssh(KeepaliveTimeout)",
       "KeepaliveTimeout"},
      {failure(kv::ssh::Error::channel_open_failure(2, "refused")), Kind::Ssh, "Ssh(ChannelOpenFailure(ConnectFailed))",
       "ChannelOpenFailure(ConnectFailed)"},
      {failure(kv::ssh::AgentAuthError::send()), Kind::AgentAuthError, "AgentAuthError(Send(SendError))",
       "Send(SendError)"},
      {failure(kv::keys::KeyError(kv::keys::KeyError::Kind::AgentFailure)), Kind::SshKeys, "SshKeys(AgentFailure)",
       "AgentFailure"},
      {failure(kv::stream::StreamError(io)), Kind::Io, "Io(" + io.debug() + ")", io.debug()},
      {failure(kv::sftp::Error::timeout()), Kind::Sftp, "Sftp(Timeout)", "Timeout"},
      {failure(file), Kind::Io, "Io(" + file.error().debug() + ")", file.error().debug()},
      {failure(kv::proxy::HttpError::status(407)), Kind::Http, "Http(HttpCode200(407))", "HttpCode200(407)"},
      {failure(kv::proxy::SocksError(kv::proxy::SocksError::Case::ProxyServerUnreachable)), Kind::Socks,
       "Socks(ProxyServerUnreachable)", "ProxyServerUnreachable"},
      {failure(AddonError(Kind::Http, "Status(407)")), Kind::Http, "Http(Status(407))", "Status(407)"},
  };
  for (const auto& c : cases) {
    const auto error = as_addon_error(c.failure);
    ASSERT_TRUE(error) << c.debug;
    EXPECT_EQ(error->kind(), c.kind);
    EXPECT_EQ(error->debug(), c.debug);
    EXPECT_EQ(failure_debug(c.failure), c.debug);
    // For a recognised error, the panic text argument is ignored: the reason is always the wrapped
    // rendering.
    for (const char* panic_text : {"Panic in async function", "Panic in native function"}) {
      const NodeError js = error_from_exception(c.failure, panic_text);
      EXPECT_EQ(js.status(), Status::GenericFailure);
      EXPECT_EQ(js.reason(), c.js_message);
    }
  }
}

// Values that their libraries carry inside errors of their own have no case: one that
// escapes alone is a bug, and JavaScript sees a panic rather than a half-wrapped text.
TEST(AddonError, PlatformValuesWithoutALayerArePanics) {
  // These errors are meant to travel inside another layer's error. Thrown on their own, none maps
  // to a kind, and each comes out as the default panic text.
  const std::exception_ptr inner[] = {
      failure(kv::wire::Error::truncated(8, 3)),    failure(kv::crypto::CryptoError("EVP_DigestInit_ex")),
      failure(kv::keys::EncodingError::length()),   failure(kv::keys::FormatError(kv::keys::FormatError::Kind::Crypto)),
      failure(kv::ssh::PacketError::packet_auth()),
  };
  for (const auto& f : inner) {
    EXPECT_FALSE(as_addon_error(f));
    EXPECT_EQ(error_from_exception(f).reason(), "Panic in async function");
    EXPECT_EQ(failure_debug(f), "Panic in async function");
  }
}

// A bare NodeError maps to the Node kind and reaches JavaScript with its status and reason intact.
TEST(AddonError, ANodeErrorPassesThroughAsTheNodeCase) {
  const NodeError node(Status::BooleanExpected, "A boolean was expected");
  const auto f = failure(node);
  const auto error = as_addon_error(f);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::Node);
  EXPECT_EQ(failure_debug(f), "Node(" + node.debug() + ")");
  const NodeError js = error_from_exception(f);
  EXPECT_EQ(js.status(), Status::BooleanExpected);
  EXPECT_EQ(js.reason(), "A boolean was expected");
}

TEST(AddonError, EscapingFailuresBecomeTheirJavaScriptErrors) {
  // of() throws its argument and converts the exception in flight, as a real catch site would.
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
  // A Panic built from a literal keeps its text as the reason, but one built from a string made at
  // run time falls back to the default panic text.
  EXPECT_EQ(of(Panic("a fixed text")).reason(), "a fixed text");
  EXPECT_EQ(of(Panic(std::string("made ") + "at run time")).reason(), "Panic in async function");
  EXPECT_EQ(of(std::runtime_error("hidden")).reason(), "Panic in async function");
  EXPECT_FALSE(as_addon_error(failure(std::runtime_error("hidden"))));
  EXPECT_EQ(failure_debug(failure(std::runtime_error("hidden"))), "Panic in async function");
  // A thrown non-exception value such as an int still becomes the default panic text with
  // GenericFailure.
  EXPECT_EQ(of(42).reason(), "Panic in async function");
  EXPECT_EQ(of(42).status(), Status::GenericFailure);
  try {
    throw std::logic_error("x");
  } catch (...) {
    // The second argument replaces the default panic text for anything without a case.
    EXPECT_EQ(error_from_exception(std::current_exception(), "Panic elsewhere").reason(), "Panic elsewhere");
  }
}

}  // namespace
}  // namespace kelvane
