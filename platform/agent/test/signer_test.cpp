/*
 * Tests AgentSigner against a real agent and against scripted agents over Unix sockets. sign_with
 * opens a new client for each call and takes the key blob from the caller, or else from the
 * agent's first listed identity. It catches AgentAuthError into a debug string, so each call
 * yields either a signature or a failure text. Each scripted server answers its connections in
 * order, and a counter shared with the test picks each answer, so the calls must run in the order
 * the answers are listed.
 */
#include "agent/signer.hpp"

#include <gtest/gtest.h>

#include "agent/open.hpp"
#include "agent_peers.hpp"
#include "keys/public_key.hpp"
#include "ssh/error.hpp"

namespace kv::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

struct Signed {
  Bytes signature;
  std::string failure;
};

// With no blob given, the first identity the agent lists is used. An empty failure means sign
// returned a signature.
Signed sign_with(rt::Runtime& runtime, const std::string& socket, std::string_view algorithm, const Bytes& data,
                 std::optional<Bytes> blob = std::nullopt) {
  return test::run_on(runtime, [&]() -> asio::awaitable<Signed> {
    AgentClient client = co_await open_agent_client(AgentKind::Unix, socket);
    AgentSigner signer(client);
    Bytes key_blob;
    if (blob) {
      key_blob = *blob;
    } else {
      auto ids = co_await client.request_identities();
      key_blob = ids.at(0).blob();
    }
    Signed result;
    try {
      result.signature = co_await signer.sign(key_blob, algorithm, data);
    } catch (const ssh::AgentAuthError& e) {
      result.failure = e.debug();
    }
    co_return result;
  });
}

TEST(AgentSigner, AsksForTheHashTheSignatureAlgorithmNames) {
  rt::Runtime runtime(2);
  TempDir dir;
  test::SshAgent agent(dir / "agent.sock");
  agent.add(test::make_key(dir, "id_rsa", "rsa", "rsa"));
  const Bytes data{1, 2, 3, 4};
  // ssh-rsa sends no flag and the two SHA-2 names send theirs. The returned signature must name
  // the same algorithm that was asked for.
  for (std::string_view algorithm : {"ssh-rsa", "rsa-sha2-256", "rsa-sha2-512"}) {
    const Signed s = sign_with(runtime, agent.socket(), algorithm, data);
    ASSERT_EQ(s.failure, "") << algorithm;
    EXPECT_EQ(keys::signature_algorithm_name(s.signature), algorithm);
  }
}

TEST(AgentSigner, AgentFailuresBecomeKeyCasesOfTheAgentAuthError) {
  rt::Runtime runtime(2);
  TempDir dir;
  int connection = 0;
  test::ScriptedServer agent(
      dir / "a.sock",
      [&](int fd) {
        const std::string request = test::read_frame(fd);
        // A name other than the RSA SHA-2 ones carries no flags.
        EXPECT_EQ(request.substr(request.size() - 4), test::u32(0));
        // Each sign_with call opens its own connection, so the counter picks the answer. The first
        // call gets a failure code, the second a success code where a sign response is expected,
        // and the third a hang-up.
        switch (connection++) {
          case 0: test::write_all(fd, test::frame(kAgentFailure)); break;
          case 1: test::write_all(fd, test::frame(kAgentSuccess)); break;
          default: break;  // hang up without answering
        }
      },
      3);
  EXPECT_EQ(sign_with(runtime, agent.path(), "ssh-ed25519", {'a'}, Bytes{1}).failure, "Key(AgentFailure)");
  // A success code is not a sign response, so it is a protocol error. On the next line the hang-up
  // surfaces as an unexpected end of file.
  EXPECT_EQ(sign_with(runtime, agent.path(), "ecdsa-sha2-nistp256", {'a'}, Bytes{1}).failure,
            "Key(AgentProtocolError)");
  EXPECT_EQ(sign_with(runtime, agent.path(), "ssh-rsa", {'a'}, Bytes{1}).failure, "Key(IO(Kind(UnexpectedEof)))");
}

// The signature must be of the algorithm asked for: an agent that ignores the SHA-2 flag
// and signs with "ssh-rsa" is refused, and so is a blob that cannot be read.
TEST(AgentSigner, RefusesASignatureOfAnotherAlgorithm) {
  rt::Runtime runtime(2);
  TempDir dir;
  // An empty failure means the signature was accepted. The case that claims a 9-byte string over
  // only 3 bytes fails the length read.
  struct Case {
    std::string_view asked;
    std::string answer;  // the signature blob's contents
    const char* failure;
  } cases[] = {
      {"rsa-sha2-256", test::ssh_string("ssh-rsa") + test::ssh_string("sig"),
       "Key(UnknownSignatureType { sig_type: \"ssh-rsa\" })"},
      {"rsa-sha2-256", test::ssh_string("rsa-sha2-512") + test::ssh_string("sig"),
       "Key(UnknownSignatureType { sig_type: \"rsa-sha2-512\" })"},
      {"ssh-ed25519", test::ssh_string("ssh-ed25519-cert-v01@openssh.com") + test::ssh_string("sig"),
       "Key(UnknownSignatureType { sig_type: \"ssh-ed25519-cert-v01@openssh.com\" })"},
      {"rsa-sha2-256", std::string("\0\0\0\x09rsa", 7), "Key(SshEncoding(Length))"},
      {"rsa-sha2-256", test::ssh_string("rsa-sha2-256") + test::ssh_string("sig"), ""},
      // A security-key certificate is asked for by its name without the suffix.
      {"sk-ssh-ed25519", test::ssh_string("sk-ssh-ed25519@openssh.com") + test::ssh_string("sig"), ""},
  };
  // Connection i is answered with case i's signature blob, so the loop below must run the cases in
  // order, one connection each.
  std::size_t connection = 0;
  test::ScriptedServer agent(
      dir / "a.sock",
      [&](int fd) {
        (void)test::read_frame(fd);
        test::write_all(fd, test::frame(kSignResponse, test::ssh_string(cases[connection++].answer)));
      },
      static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    EXPECT_EQ(sign_with(runtime, agent.path(), c.asked, {'a'}, Bytes{1}).failure, c.failure) << c.asked;
  }
}

}  // namespace
}  // namespace kv::agent
