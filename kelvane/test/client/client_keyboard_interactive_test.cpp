/*
 * Tests the keyboard-interactive client pieces. to_keyboard_interactive_state turns an AuthReply
 * into a state string and optional fields. The start and respond bodies are run on the runtime
 * against a ScriptedSession. For each command, the test takes it with session.next(), parses its
 * payload, and either answers through the command's one-shot or lets that one-shot be destroyed
 * unanswered. Failures are checked through their failure_debug rendering.
 */
#include "kelvane/client/client_keyboard_interactive.hpp"

#include <gtest/gtest.h>

#include "kelvane/frame/addon_error.hpp"
#include "scripted_session.hpp"

namespace kelvane {
namespace {

using kv::ssh::AuthReply;
using kv::ssh::MethodKind;

TEST(KeyboardInteractiveState, FromEachOutcome) {
  // Success carries no name, instructions, prompts or partial-success flag, and an empty method
  // list.
  const auto success = to_keyboard_interactive_state(test::accepted());
  EXPECT_EQ(success.state, "success");
  EXPECT_FALSE(success.name || success.instructions || success.prompts || success.partial_success);
  EXPECT_TRUE(success.remaining_methods.empty());

  AuthReply failure;
  failure.state = AuthReply::State::Failure;
  failure.remaining_methods = {MethodKind::Password, MethodKind::KeyboardInteractive};
  failure.partial_success = true;
  // Failure maps each MethodKind to its protocol name in order and keeps partial_success.
  const auto refused = to_keyboard_interactive_state(failure);
  EXPECT_EQ(refused.state, "failure");
  EXPECT_EQ(refused.remaining_methods, (std::vector<std::string>{"password", "keyboard-interactive"}));
  EXPECT_TRUE(refused.partial_success);
  EXPECT_FALSE(refused.name || refused.instructions || refused.prompts);

  AuthReply info;
  info.state = AuthReply::State::InfoRequest;
  info.prompts = {{"Password: ", false}, {"Token: ", true}};
  info.remaining_methods = {MethodKind::Password};  // not carried by an info request
  // An info request gets name and instructions set to empty strings when the reply had none. Its
  // prompts keep their echo flags, and remaining_methods is emptied even though the reply held
  // one.
  const auto asks = to_keyboard_interactive_state(info);
  EXPECT_EQ(asks.state, "infoRequest");
  EXPECT_EQ(asks.name, std::optional<std::string>(""));
  EXPECT_EQ(asks.instructions, std::optional<std::string>(""));
  ASSERT_TRUE(asks.prompts);
  ASSERT_EQ(asks.prompts->size(), 2u);
  EXPECT_EQ((*asks.prompts)[0].prompt, "Password: ");
  EXPECT_FALSE((*asks.prompts)[0].echo);
  EXPECT_TRUE((*asks.prompts)[1].echo);
  EXPECT_TRUE(asks.remaining_methods.empty());

  // With no prompts the field is still present, as an empty vector, which keeps an info request
  // distinct from the other states.
  info.prompts.clear();
  const auto empty = to_keyboard_interactive_state(info);
  ASSERT_TRUE(empty.prompts);  // an empty list, not an absent one
  EXPECT_TRUE(empty.prompts->empty());
}

TEST(KeyboardInteractiveBodies, AnswersGoInOrderAndAnEndedWaitRejects) {
  kv::rt::Runtime rt{2};
  test::ScriptedSession session{rt};
  auto client = make_ssh_client(session.handle());

  // start_keyboard_interactive runs on the runtime and waits on its AuthCommand until the test
  // block below answers it. start.get() can only resolve after that reply is sent.
  auto start = test::spawn(rt, [c = client]() { return start_keyboard_interactive(c, "kvuser"); });
  {
    auto command = session.next();
    ASSERT_TRUE(command);
    auto& auth = std::get<test::AuthCommand>(*command);
    // parse_userauth reads the user and method out of the raw USERAUTH_REQUEST payload the body
    // built.
    const auto request = test::parse_userauth(auth.message);
    EXPECT_EQ(request.user, "kvuser");
    EXPECT_EQ(request.method, "keyboard-interactive");
    AuthReply info;
    info.state = AuthReply::State::InfoRequest;
    info.name = "n";
    info.prompts = {{"a", false}, {"b", true}};
    auth.reply.send(std::move(info));
  }
  EXPECT_EQ(start.get().state, "infoRequest");

  std::vector<kv::crypto::SecretBytes> answers;
  answers.emplace_back(std::string_view("first"));
  // The empty answer checks that a zero-length response is still sent as its own string.
  answers.emplace_back(std::string_view(""));
  answers.emplace_back(std::string_view("third"));
  auto respond = test::spawn(
      rt, [c = client, a = std::move(answers)]() mutable { return respond_keyboard_interactive(c, std::move(a)); });
  {
    auto command = session.next();
    ASSERT_TRUE(command);
    auto& auth = std::get<test::AuthCommand>(*command);
    kv::wire::Reader r(auth.message.span());
    EXPECT_EQ(r.u8(), 61);  // SSH_MSG_USERAUTH_INFO_RESPONSE
    // The count of answers comes first, followed by each answer as a string in the order given.
    EXPECT_EQ(r.u32(), 3u);
    EXPECT_EQ(r.string(), "first");
    EXPECT_EQ(r.string(), "");
    EXPECT_EQ(r.string(), "third");
    // The reply path drops: the session ended while the call waited.
  }
  // The AuthCommand, and its reply sender with it, is destroyed unanswered when the block ends.
  // The waiting respond call then fails, rendered as "Ssh(RecvError)".
  try {
    respond.get();
    ADD_FAILURE() << "resolved";
  } catch (...) {
    EXPECT_EQ(failure_debug(std::current_exception()), "Ssh(RecvError)");
  }

  // ended() builds a handle with no session link, so the body cannot hand its request over and
  // fails with "Ssh(SendError)".
  auto ended = make_ssh_client(test::ScriptedSession::ended());
  try {
    test::run(rt, [&] { return start_keyboard_interactive(ended, "u"); });
    ADD_FAILURE() << "resolved";
  } catch (...) {
    EXPECT_EQ(failure_debug(std::current_exception()), "Ssh(SendError)");
  }
}

}  // namespace
}  // namespace kelvane
