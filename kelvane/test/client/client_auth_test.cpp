/*
 * Tests client authentication. The tests check the method-kind names, the conversion of an ssh
 * AuthResult into the result JavaScript sees, and the authenticate_* bodies run against
 * ScriptedSession. ScriptedSession hands each outgoing request to the test as a command to parse
 * and answer: an AuthCommand with its message and reply sender, or a SigAlgsQuery. The tests check
 * the client-lock rule, refusals, a session that ends mid-request, the SendError from an ended
 * session, the choice of publickey signature algorithm, and that an unanswered best-hash query
 * fails and releases the lock.
 */
#include "kelvane/client/client_auth.hpp"

#include <gtest/gtest.h>

#include <future>
#include <variant>

#include "kelvane/frame/addon_error.hpp"
#include "scripted_session.hpp"

namespace kelvane {
namespace {

using kv::ssh::MethodKind;
using test::ScriptedSession;

TEST(AuthResult, MethodNamesAndConversion) {
  const std::pair<MethodKind, const char*> table[] = {
      {MethodKind::None, "none"},
      {MethodKind::Password, "password"},
      {MethodKind::PublicKey, "publickey"},
      {MethodKind::HostBased, "hostbased"},
      {MethodKind::KeyboardInteractive, "keyboard-interactive"},
      {MethodKind::GssapiWithMic, "gssapi-with-mic"},
  };
  // Each method kind maps to its SSH method name.
  for (const auto& [kind, name] : table) EXPECT_EQ(auth_method_name(kind), name);

  // An accepted result has success set, no partial flag and no remaining methods.
  const auto accepted = to_ssh_auth_result(kv::ssh::AuthResult::accepted());
  EXPECT_TRUE(accepted.success);
  EXPECT_FALSE(accepted.partial_success);
  EXPECT_TRUE(accepted.remaining_methods.empty());

  // A refusal keeps its partial flag, and the remaining methods become names in the same order.
  const auto refused =
      to_ssh_auth_result(kv::ssh::AuthResult::refused({MethodKind::PublicKey, MethodKind::Password}, true));
  EXPECT_FALSE(refused.success);
  EXPECT_TRUE(refused.partial_success);
  EXPECT_EQ(refused.remaining_methods, (std::vector<std::string>{"publickey", "password"}));
}

// Members are initialised in declaration order, so the session exists before the client is made
// from its handle.
class ClientBodies : public ::testing::Test {
 protected:
  kv::rt::Runtime rt{2};
  ScriptedSession session{rt};
  SshClientValue client = make_ssh_client(session.handle());
};

// The lock rule: nothing reaches the session before the body holds the client's lock.
TEST_F(ClientBodies, ABodyHandsNothingOverBeforeItHoldsTheLock) {
  std::promise<void> locked;
  std::promise<void> release;
  // The holder blocks one of the two runtime threads while it holds the lock, which leaves the
  // other thread free to run the body.
  auto holder = test::spawn(rt, [&, c = client]() -> asio::awaitable<void> {
    auto guard = co_await c->lock();
    locked.set_value();
    release.get_future().wait();
  });
  locked.get_future().wait();
  auto body = test::spawn(rt, [c = client]() { return authenticate_none(c, "u"); });
  // The body is running but must not reach the session while the holder has the lock.
  EXPECT_FALSE(session.next(200)) << "sent while another call held the lock";
  release.set_value();
  holder.get();
  auto command = session.next();
  ASSERT_TRUE(command);
  auto& auth = std::get<test::AuthCommand>(*command);
  EXPECT_EQ(test::parse_userauth(auth.message).method, "none");
  // Answering the captured reply with an acceptance resolves the body with success.
  auth.reply.send(test::accepted());
  EXPECT_TRUE(body.get().success);
}

TEST_F(ClientBodies, RefusalsAndAnEndedWaitResolveAnEndedSessionRejects) {
  auto refused = test::spawn(
      rt, [c = client]() { return authenticate_password(c, "u", kv::crypto::SecretBytes(std::string_view("pw"))); });
  {
    auto command = session.next();
    ASSERT_TRUE(command);
    auto& auth = std::get<test::AuthCommand>(*command);
    const auto request = test::parse_userauth(auth.message);
    EXPECT_EQ(request.user, "u");
    EXPECT_EQ(request.service, "ssh-connection");
    EXPECT_EQ(request.method, "password");
    // The reply lists remaining methods but leaves the partial flag at its default, which gives
    // the refusal checked below.
    kv::ssh::AuthReply failure;
    failure.remaining_methods = {MethodKind::PublicKey, MethodKind::Password};
    auth.reply.send(std::move(failure));
  }
  const auto r = refused.get();
  EXPECT_FALSE(r.success);
  EXPECT_FALSE(r.partial_success);
  EXPECT_EQ(r.remaining_methods, (std::vector<std::string>{"publickey", "password"}));

  // The session ends while the request waits: a refusal with nothing, not an error.
  auto dropped = test::spawn(rt, [c = client]() { return authenticate_none(c, ""); });
  { auto command = session.next(); }
  // The command left its scope without a reply, so the body ends with no answer.
  const auto d = dropped.get();
  EXPECT_FALSE(d.success);
  EXPECT_FALSE(d.partial_success);
  EXPECT_TRUE(d.remaining_methods.empty());

  // The session behind this client has already ended, so every body below fails before anything is
  // answered.
  auto ended = make_ssh_client(ScriptedSession::ended());
  const auto pair = test::fixture_key("ed25519.openssh");
  // Runs a body to the end and requires it to throw, with the debug text Ssh(SendError).
  const auto expect_send_error = [&](auto body) {
    try {
      test::run(rt, body);
      ADD_FAILURE() << "resolved";
    } catch (...) {
      EXPECT_EQ(failure_debug(std::current_exception()), "Ssh(SendError)");
    }
  };
  expect_send_error([&] { return authenticate_none(ended, "u"); });
  expect_send_error([&] { return authenticate_password(ended, "u", kv::crypto::SecretBytes(std::string_view("x"))); });
  // Without a hash the server's best is asked first, which fails the same way.
  expect_send_error([&] { return authenticate_publickey(ended, "u", &pair, std::nullopt); });
  // An explicit hash skips the query and fails on the auth request itself.
  expect_send_error([&] { return authenticate_publickey(ended, "u", &pair, kv::ssh::RsaHash::Sha256); });
}

// Which signature algorithm a publickey request names, by key, hash argument and the
// server's announced signature algorithms; whether the best hash was asked.
TEST_F(ClientBodies, PublickeyHashChoice) {
  const auto rsa = test::fixture_key("rsa2048.openssh");
  const auto ed25519 = test::fixture_key("ed25519.openssh");
  using Algs = std::vector<std::string>;
  // Each case gives the key, the hash argument, the signature algorithms the server announces (or
  // that none are asked for) and the algorithm the request must name.
  const struct {
    const key::SshKeyPair* pair;
    std::optional<kv::ssh::RsaHash> hash;
    std::optional<Algs> server_sig_algs;  // nullopt: not asked
    const char* algorithm;
  } cases[] = {
      {&rsa, std::nullopt, Algs{"ssh-ed25519", "rsa-sha2-256", "rsa-sha2-512"}, "rsa-sha2-512"},
      {&rsa, std::nullopt, Algs{"rsa-sha2-256"}, "rsa-sha2-256"},
      {&rsa, std::nullopt, Algs{"ssh-rsa"}, "ssh-rsa"},
      {&rsa, std::nullopt, Algs{}, "ssh-rsa"},  // nothing announced
      {&rsa, kv::ssh::RsaHash::Sha1, std::nullopt, "ssh-rsa"},
      {&rsa, kv::ssh::RsaHash::Sha256, std::nullopt, "rsa-sha2-256"},
      {&rsa, kv::ssh::RsaHash::Sha512, std::nullopt, "rsa-sha2-512"},
      // Asked whatever the key, before the key is looked at; the answer is then dropped.
      {&ed25519, std::nullopt, Algs{"rsa-sha2-512"}, "ssh-ed25519"},
      {&ed25519, kv::ssh::RsaHash::Sha1, std::nullopt, "ssh-ed25519"},
  };
  for (const auto& c : cases) {
    auto body = test::spawn(rt, [&, cl = client]() { return authenticate_publickey(cl, "u", c.pair, c.hash); });
    auto command = session.next();
    ASSERT_TRUE(command);
    // With no hash argument, the first command is the signature-algorithm query; it is answered
    // before the auth request arrives. For example, an RSA key with the server announcing
    // ssh-ed25519, rsa-sha2-256 and rsa-sha2-512 gives rsa-sha2-512.
    if (c.server_sig_algs) {
      auto* query = std::get_if<test::SigAlgsQuery>(&*command);
      ASSERT_TRUE(query) << c.algorithm;
      query->reply.send(*c.server_sig_algs);
      command = session.next();
      ASSERT_TRUE(command);
    }
    auto* auth = std::get_if<test::AuthCommand>(&*command);
    ASSERT_TRUE(auth) << c.algorithm;
    // The algorithm is read back from the parsed userauth request.
    EXPECT_EQ(test::parse_userauth(auth->message).algorithm, c.algorithm);
    auth->reply.send(test::accepted());
    EXPECT_TRUE(body.get().success);
  }
  // The pair was copied, not consumed.
  EXPECT_EQ(key::public_key_of(rsa).key.to_blob(), rsa.key.public_key().to_blob());
}

TEST_F(ClientBodies, ADroppedBestHashQuestionRejectsInconsistent) {
  const auto rsa = test::fixture_key("rsa2048.openssh");
  auto body = test::spawn(rt, [&, cl = client]() { return authenticate_publickey(cl, "u", &rsa, std::nullopt); });
  { auto command = session.next(); }
  try {
    body.get();
    ADD_FAILURE() << "resolved";
  } catch (...) {
    EXPECT_EQ(failure_debug(std::current_exception()), "Ssh(Inconsistent)");
  }
  // The lock was released on the failure path: the next call runs.
  auto next = test::spawn(rt, [cl = client]() { return authenticate_none(cl, "u"); });
  { auto command = session.next(); }
  // The second auth command is also dropped unanswered, which gives a refusal rather than an
  // error.
  EXPECT_FALSE(next.get().success);
}

}  // namespace
}  // namespace kelvane
