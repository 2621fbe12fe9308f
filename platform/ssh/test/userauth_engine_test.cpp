/*
 * Tests the user authentication engine by feeding it server messages and checking both the packets
 * it writes to a recording sink and the events it queues. A Fixture pairs the sink with an engine
 * and renders the polled events as short strings, so each test compares an ordered list. The tests
 * follow the order the engine needs: start sends the service request, submissions wait for the
 * service accept, and keyboard-interactive answers are only taken after an info request. Protocol
 * violations throw an Error whose debug rendering is compared.
 */
#include "ssh/userauth_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/error.hpp"
#include "ssh/test/support/recording_sink.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth_messages.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

using Submitted = UserauthEngine::Submitted;

// The SERVICE_ACCEPT for ssh-userauth, which lets a queued request go out.
std::vector<std::uint8_t> accept() { return wire::Writer(kMsgServiceAccept).string("ssh-userauth").take(); }
std::vector<std::uint8_t> success() { return {kMsgUserauthSuccess}; }
// A FAILURE carries the methods that can continue as one comma-separated string, then the
// partial-success flag.
std::vector<std::uint8_t> failure(std::string_view methods, bool partial) {
  return wire::Writer(kMsgUserauthFailure).string(methods).boolean(partial).take();
}
// One prompt with echo off, after a name, an instruction and an empty language tag; the same
// message number is read differently depending on the pending method (see
// InfoRequestsForOtherMethods).
std::vector<std::uint8_t> info_request() {
  return wire::Writer(kMsgUserauthInfoRequest)
      .string("n")
      .string("i")
      .string("")
      .u32(1)
      .string("Password: ")
      .boolean(false)
      .take();
}
// Only the header up to the method name: user "u", service ssh-connection; the tests never need
// the method-specific fields.
crypto::SecretBytes request(std::string_view method) {
  return crypto::SecretBytes(
      wire::Writer(kMsgUserauthRequest).string("u").string("ssh-connection").string(method).take());
}

struct Fixture {
  test::RecordingSink sink;
  UserauthEngine engine{sink};
  // Draining poll keeps the events in the order the engine queued them, so the tests check that
  // order too.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    while (auto e = engine.poll()) {
      switch (e->kind) {
        case UserauthEngine::Event::Kind::Reply:
          // Any state other than Success or Failure is rendered as "info".
          out.push_back("reply " + std::to_string(e->ticket) + " " +
                        (e->reply.state == AuthReply::State::Success   ? "success"
                         : e->reply.state == AuthReply::State::Failure ? "failure"
                                                                       : "info"));
          break;
        case UserauthEngine::Event::Kind::Banner: out.push_back("banner " + e->banner); break;
        case UserauthEngine::Event::Kind::Authenticated: out.push_back("authenticated"); break;
      }
    }
    return out;
  }
};

TEST(UserauthEngine, RequestsWaitForTheServiceThenOneIsPendingAtATime) {
  Fixture f;
  f.engine.start();
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgServiceRequest}));
  // Before the accept a submission is held (Queued) and nothing reaches the sink.
  EXPECT_EQ(f.engine.submit(1, AuthKind::None, request("none")), Submitted::Queued);
  EXPECT_TRUE(f.sink.sent.empty());
  f.engine.on_message(accept());
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgUserauthRequest}));
  // A second request while the first waits is discarded.
  EXPECT_EQ(f.engine.submit(2, AuthKind::Password, request("password")), Submitted::Discarded);
  f.engine.on_message(failure("publickey,password", false));
  EXPECT_EQ(f.events(), (std::vector<std::string>{"reply 1 failure"}));
  // The failure reply cleared the pending request, so this one goes out at once (Sent).
  EXPECT_EQ(f.engine.submit(3, AuthKind::Password, request("password")), Submitted::Sent);
  f.engine.on_message(wire::Writer(kMsgUserauthBanner).string("hello").string("").take());
  f.engine.on_message(success());
  // The banner comes out first, and authenticated is reported before the reply to ticket 3.
  EXPECT_EQ(f.events(), (std::vector<std::string>{"banner hello", "authenticated", "reply 3 success"}));
  EXPECT_TRUE(f.engine.authenticated());
  // After the login nothing is sent: the call learns it at once.
  f.sink.sent.clear();
  EXPECT_EQ(f.engine.submit(4, AuthKind::Password, request("password")), Submitted::AlreadyAuthenticated);
  EXPECT_EQ(f.engine.submit(5, AuthKind::KeyboardInteractiveRespond, crypto::SecretBytes()),
            Submitted::AlreadyAuthenticated);
  EXPECT_TRUE(f.sink.sent.empty());
}

TEST(UserauthEngine, KeyboardInteractiveAnswersAreDueAfterAnInfoRequest) {
  Fixture f;
  f.engine.start();
  f.engine.on_message(accept());
  // Answers when none are due are discarded.
  EXPECT_EQ(f.engine.submit(1, AuthKind::KeyboardInteractiveRespond, crypto::SecretBytes()), Submitted::Discarded);
  // Starting keyboard-interactive is an ordinary request, so it is sent while nothing else is
  // pending.
  EXPECT_EQ(f.engine.submit(2, AuthKind::KeyboardInteractiveStart, request("keyboard-interactive")), Submitted::Sent);
  f.engine.on_message(info_request());
  EXPECT_EQ(f.events(), (std::vector<std::string>{"reply 2 info"}));
  EXPECT_TRUE(f.engine.answers_due());
  // While answers are due, anything else is discarded.
  EXPECT_EQ(f.engine.submit(3, AuthKind::None, request("none")), Submitted::Discarded);
  EXPECT_EQ(f.engine.submit(4, AuthKind::KeyboardInteractiveRespond, crypto::SecretBytes()), Submitted::Sent);
  // Sending the answers clears the due state until the next info request.
  EXPECT_FALSE(f.engine.answers_due());
  f.engine.on_message(success());
  EXPECT_EQ(f.events(), (std::vector<std::string>{"authenticated", "reply 4 success"}));
}

// A password change request refuses the password request; PK_OK (never asked) is ignored.
TEST(UserauthEngine, InfoRequestsForOtherMethods) {
  Fixture f;
  f.engine.start();
  f.engine.on_message(accept());
  f.engine.submit(1, AuthKind::Password, request("password"));
  f.engine.on_message(info_request());
  // The password request gets a failure reply rather than an info reply.
  EXPECT_EQ(f.events(), (std::vector<std::string>{"reply 1 failure"}));
  f.engine.submit(2, AuthKind::PublicKey, request("publickey"));
  // With a publickey request pending, the same message produces no event.
  f.engine.on_message(info_request());
  EXPECT_TRUE(f.events().empty());
}

TEST(UserauthEngine, ProtocolViolationsEndTheSession) {
  struct Case {
    const char* what;
    bool start;
    bool accepted;
    bool pending;
    std::vector<std::uint8_t> message;
    const char* error;
  };
  // Each case applies start, then the pending submission, then the accept, in that order; a case
  // with start but no accept leaves its submission queued, not sent.
  const std::vector<Case> cases = {
      {"success with nothing pending", true, true, false, success(),
       "Protocol(\"authentication success with no request pending\")"},
      {"success before the service accept", true, false, true, success(),
       "Protocol(\"authentication success before the service was accepted\")"},
      {"success before anything was asked", false, false, false, success(),
       "Protocol(\"authentication success before the service was accepted\")"},
      {"accept nobody asked for", false, false, false, accept(), "UnexpectedMessage(6)"},
      {"a second accept", true, true, false, accept(), "UnexpectedMessage(6)"},
      {"a number of another layer", true, true, false, {70}, "UnexpectedMessage(70)"},
      {"a short failure", true, true, true, {kMsgUserauthFailure, 0, 0}, "MalformedMessage(51)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    if (c.start) f.engine.start();
    if (c.pending) f.engine.submit(1, AuthKind::None, request("none"));
    if (c.accepted) f.engine.on_message(accept());
    try {
      f.engine.on_message(c.message);
      // Reached only if on_message returned without throwing.
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), c.error);
    }
    // No violation may leave the engine authenticated.
    EXPECT_FALSE(f.engine.authenticated());
  }
}

}  // namespace
}  // namespace kv::ssh
