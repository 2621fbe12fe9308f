/*
 * Pins the debug renderings of Error, its factory functions and AgentAuthError, and checks how
 * render_failure and session_failure treat exceptions from this library, the stream and packet
 * layers, and elsewhere. render_failure wraps Error and the lower-layer failures as Ssh(...) and
 * AgentAuthError in its own wrapper, and passes any other exception's message through.
 * session_failure turns stream and packet errors into Error and returns the rest unchanged.
 */
#include "ssh/error.hpp"

#include <gtest/gtest.h>

#include "ssh/packet_error.hpp"
#include "stream/byte_stream.hpp"

namespace kv::ssh {
namespace {

TEST(Error, Renderings) {
  struct Case {
    Error e;
    std::string debug;
  };
  // Reason codes 1 to 4 have names and drop the description; any other code renders as Other with
  // the code and the text.
  const Case cases[] = {
      {Error::send_error(), "SendError"},
      {Error::recv_error(), "RecvError"},
      {Error::inconsistent(), "Inconsistent"},
      {Error::disconnect(), "Disconnect"},
      {Error(ErrorCode::UnknownKey), "UnknownKey"},
      {Error(ErrorCode::KeepaliveTimeout), "KeepaliveTimeout"},
      {Error(ErrorCode::NotAuthenticated), "NotAuthenticated"},
      {Error(ErrorCode::RequestDenied), "RequestDenied"},
      {Error::channel_open_failure(1, "x"), "ChannelOpenFailure(AdministrativelyProhibited)"},
      {Error::channel_open_failure(2, "x"), "ChannelOpenFailure(ConnectFailed)"},
      {Error::channel_open_failure(3, "x"), "ChannelOpenFailure(UnknownChannelType)"},
      {Error::channel_open_failure(4, "x"), "ChannelOpenFailure(ResourceShortage)"},
      {Error::channel_open_failure(9, "x"), "ChannelOpenFailure(Other { code: 9, reason: \"x\" })"},
      {Error::keys("CouldNotReadKey"), "Keys(CouldNotReadKey)"},
      {Error::ssh_key("AlgorithmUnknown"), "SshKey(AlgorithmUnknown)"},
      {Error::io(err::IoError::of_kind(err::ErrorKind::UnexpectedEof)), "IO(Kind(UnexpectedEof))"},
      {Error::crypto("PacketAuth"), "Crypto(PacketAuth)"},
      {Error::strict_kex_violation(2), "StrictKexViolation { message: 2 }"},
      {Error::kex_failed("a \"b\""), "KexFailed(\"a \\\"b\\\"\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.debug(), c.debug);
  EXPECT_EQ(AgentAuthError::send().debug(), "Send(SendError)");
  EXPECT_EQ(AgentAuthError::key("IO(Kind(BrokenPipe))").debug(), "Key(IO(Kind(BrokenPipe)))");
}

TEST(Error, FailuresRenderForTheLogAsTheAddonWouldWrapThem) {
  EXPECT_EQ(render_failure(std::make_exception_ptr(Error(ErrorCode::KeepaliveTimeout))), "Ssh(KeepaliveTimeout)");
  EXPECT_EQ(
      render_failure(std::make_exception_ptr(stream::StreamError(err::IoError::of_kind(err::ErrorKind::BrokenPipe)))),
      "Ssh(IO(Kind(BrokenPipe)))");
  // A packet authentication failure renders as Crypto(PacketAuth) inside Ssh.
  EXPECT_EQ(render_failure(std::make_exception_ptr(PacketError::packet_auth())), "Ssh(Crypto(PacketAuth))");
  EXPECT_EQ(render_failure(std::make_exception_ptr(AgentAuthError::send())), "AgentAuthError(Send(SendError))");
  // An exception from outside the library renders as its message alone.
  EXPECT_EQ(render_failure(std::make_exception_ptr(std::runtime_error("handler said no"))), "handler said no");
}

// The session reports the failures of the layers below as its own; its own and the
// caller's pass unchanged.
TEST(Error, SessionFailureMakesTheLowerLayersFailuresThisLibrarys) {
  // Rethrows the converted failure and returns its rendering; it is given only failures expected
  // to become Error.
  const auto own = [](const std::exception_ptr& f) {
    try {
      std::rethrow_exception(session_failure(f));
    } catch (const Error& e) {
      return e.debug();
    }
  };
  EXPECT_EQ(own(std::make_exception_ptr(stream::StreamError(err::IoError::of_kind(err::ErrorKind::BrokenPipe)))),
            "IO(Kind(BrokenPipe))");
  // A packet length error keeps its number: Crypto(PacketLength(40000)).
  EXPECT_EQ(own(std::make_exception_ptr(PacketError::packet_length(40000))), "Crypto(PacketLength(40000))");
  // The library's own Error, AgentAuthError, a foreign runtime_error and an empty exception_ptr
  // all come back as the same pointer.
  for (const auto& f : {std::make_exception_ptr(Error::disconnect()), std::make_exception_ptr(AgentAuthError::send()),
                        std::make_exception_ptr(std::runtime_error("x")), std::exception_ptr()}) {
    EXPECT_EQ(session_failure(f), f);
  }
}

}  // namespace
}  // namespace kv::ssh
