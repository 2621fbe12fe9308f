/*
 * Tests the agent client end to end over Unix sockets. RealAgent starts one ssh-agent per suite,
 * holding an Ed25519 key with a certificate, an ECDSA key and an RSA key, and compares listing and
 * signing with what ssh-add and the key library report. FakeAgent runs scripted servers for
 * answers a real agent never gives: wrong types, cut or oversized frames, and dropped connections.
 * Each helper runs its coroutine on the fixture's runtime and blocks on the future, so the tests
 * read as plain calls.
 */
#include "agent/client.hpp"

#include <gtest/gtest.h>

#include <asio/buffer.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>

#include "agent/open.hpp"
#include "agent_peers.hpp"
#include "error/debug.hpp"
#include "keys/base64.hpp"
#include "keys/certificate.hpp"
#include "keys/public_key.hpp"
#include "test_support/fail_count.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::TempDir;

// Runs a shell command and returns its standard output; the result is empty when popen fails.
std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string base64_of(const Bytes& bytes) { return keys::base64_encode(bytes); }

// Whether an identity is the certificate or plain key listed with this comment, as its
// rendering (the "Trying key" record) shows.
bool listed_as(const Identity& id, std::string_view comment, bool certificate) {
  const std::string text = id.debug();
  // The comment is matched at the end of the rendering, quoted the way debug() quotes it, so
  // comments containing spaces still compare exactly.
  return text.starts_with(certificate ? "Certificate { " : "PublicKey { ") &&
         text.ends_with(", comment: " + err::quote(comment) + " }");
}

// The key an identity's blob names: the certified key of a certificate.
keys::PublicKey key_of(const Identity& id) {
  // A certificate is recognised by the name at the start of its blob and then parsed to reach the
  // certified key, so a certificate and its plain key can be compared.
  if (keys::Certificate::is_certificate_algorithm(wire::Reader(id.blob()).text())) {
    return keys::Certificate::from_blob(id.blob()).public_key();
  }
  return keys::PublicKey::from_blob(id.blob());
}

// A real ssh-agent holding an Ed25519 key with a certificate, an ECDSA key and an RSA key.
class RealAgent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The keys and the agent are made once for the whole suite; TearDownTestSuite deletes the
    // agent, which stops its process, before it removes the directory.
    dir_ = new TempDir;
    const std::string ca = test::make_key(*dir_, "ca", "ed25519", "kv ca");
    ed25519_ = test::make_key(*dir_, "id_ed25519", "ed25519", "kv ed25519");
    // ssh-add picks up id_ed25519-cert.pub together with the key, so three keys give four listed
    // identities.
    test::make_certificate(ca, ed25519_);
    ecdsa_ = test::make_key(*dir_, "id_ecdsa", "ecdsa", "kv ecdsa");
    rsa_ = test::make_key(*dir_, "id_rsa", "rsa", "kv rsa with spaces");
    agent_ = new test::SshAgent(*dir_ / "agent.sock");
    for (const auto& key : {ed25519_, ecdsa_, rsa_}) agent_->add(key);
  }
  static void TearDownTestSuite() {
    delete agent_;
    delete dir_;
  }

  AgentClient open() {
    return test::run_on(runtime_, [&]() -> asio::awaitable<AgentClient> {
      co_return co_await open_agent_client(AgentKind::Unix, agent_->socket());
    });
  }
  std::vector<Identity> identities(AgentClient& client) {
    return test::run_on(
        runtime_, [&]() -> asio::awaitable<std::vector<Identity>> { co_return co_await client.request_identities(); });
  }
  Bytes sign(AgentClient& client, const Bytes& blob, const Bytes& data, std::uint32_t flags) {
    return test::run_on(runtime_,
                        [&]() -> asio::awaitable<Bytes> { co_return co_await client.sign(blob, data, flags); });
  }
  // Throws when no identity matches, which fails the calling test with that message.
  const Identity& find(const std::vector<Identity>& ids, std::string_view comment, bool certificate = false) {
    for (const auto& id : ids) {
      if (listed_as(id, comment, certificate)) return id;
    }
    throw std::runtime_error("no such identity");
  }

  rt::Runtime runtime_{2};
  static inline TempDir* dir_ = nullptr;
  static inline test::SshAgent* agent_ = nullptr;
  static inline std::string ed25519_, ecdsa_, rsa_;
};

TEST_F(RealAgent, ListsEveryIdentityInTheAgentsOrderAsSshAddDoes) {
  AgentClient client = open();
  const auto ids = identities(client);
  // ssh-add -L prints the agent's answer to the same request, one line per identity.
  std::istringstream listing(command_output("SSH_AUTH_SOCK=" + agent_->socket() + " ssh-add -L"));
  std::string line;
  std::size_t i = 0;
  while (std::getline(listing, line)) {
    ASSERT_LT(i, ids.size());
    // Each ssh-add line is a type, a base64 blob and a comment; the comment is the rest of the
    // line, so the RSA comment keeps its spaces.
    const std::string expected_type = line.substr(0, line.find(' '));
    const std::string expected_blob =
        line.substr(expected_type.size() + 1, line.find(' ', expected_type.size() + 1) - expected_type.size() - 1);
    const std::string expected_comment = line.substr(expected_type.size() + expected_blob.size() + 2);
    EXPECT_EQ(base64_of(ids[i].blob()), expected_blob) << line;
    EXPECT_TRUE(listed_as(ids[i], expected_comment, expected_type.ends_with("-cert-v01@openssh.com"))) << line;
    ++i;
  }
  EXPECT_EQ(i, ids.size());
  // Three keys plus the Ed25519 certificate.
  EXPECT_EQ(ids.size(), 4u);
}

TEST_F(RealAgent, CertificatesCarryTheCertifiedKeyAndRenderAsCertificates) {
  AgentClient client = open();
  const auto ids = identities(client);
  const Identity& plain = find(ids, "kv ed25519", false);
  const Identity& cert = find(ids, "kv ed25519", true);
  // The certificate certifies the same Ed25519 key that is also listed on its own.
  EXPECT_TRUE(key_of(cert).same_key(key_of(plain)));
  EXPECT_TRUE(cert.debug().starts_with("Certificate { certificate: Certificate { ")) << cert.debug();
  // kv-test-cert is the -I identity passed to ssh-keygen in make_certificate.
  EXPECT_NE(cert.debug().find(", key_id: \"kv-test-cert\", "), std::string::npos) << cert.debug();
  EXPECT_TRUE(cert.debug().ends_with(", comment: \"kv ed25519\" }")) << cert.debug();
  EXPECT_EQ(plain.debug(), "PublicKey { key: " + key_of(plain).debug() + ", comment: \"kv ed25519\" }");
}

TEST_F(RealAgent, SignaturesVerifyForEveryKeyAndFollowTheRsaFlags) {
  AgentClient client = open();
  const auto ids = identities(client);
  // The data contains a zero byte and a 255 byte, and the signature must still verify over exactly
  // these bytes.
  const Bytes data{'s', 'i', 'g', 'n', ' ', 'm', 'e', 0, 255};
  struct Case {
    std::string comment;
    bool certificate;
    std::uint32_t flags;
    std::string algorithm;
  };
  // On the RSA key, flags 0 give plain ssh-rsa, while kRsaSha2_256 and kRsaSha2_512 each select
  // their own hash; the certificate signs with its Ed25519 key.
  const Case cases[] = {
      {"kv ed25519", false, 0, "ssh-ed25519"},
      {"kv ed25519", true, 0, "ssh-ed25519"},
      {"kv ecdsa", false, 0, "ecdsa-sha2-nistp256"},
      {"kv rsa with spaces", false, 0, "ssh-rsa"},
      {"kv rsa with spaces", false, kRsaSha2_256, "rsa-sha2-256"},
      {"kv rsa with spaces", false, kRsaSha2_512, "rsa-sha2-512"},
  };
  for (const auto& c : cases) {
    const Identity& id = find(ids, c.comment, c.certificate);
    const Bytes signature = sign(client, id.blob(), data, c.flags);
    EXPECT_EQ(keys::signature_algorithm_name(signature), c.algorithm) << c.comment;
    // For the certificate, key_of returns the certified key, which is the key the signature
    // verifies under.
    EXPECT_TRUE(key_of(id).verify(signature, data)) << c.comment << " " << c.flags;
  }
}

TEST_F(RealAgent, AKeyTheAgentDoesNotHoldIsRefusedAndTheClientStaysUsable) {
  AgentClient client = open();
  // A well-formed Ed25519 blob for a key the agent was never given.
  const Bytes stranger = [] {
    wire::Writer w;
    w.string(std::string_view("ssh-ed25519")).string(Bytes(32, 7));
    return w.take();
  }();
  EXPECT_EQ(test::key_error_of([&] { sign(client, stranger, {1, 2, 3}, 0); }), "AgentFailure");
  // Listing still works after the refusal, so the connection stays usable.
  EXPECT_EQ(identities(client).size(), 4u);
}

TEST_F(RealAgent, TheSocketTakenOutCarriesRawAgentTraffic) {
  AgentClient client = open();
  // into_socket consumes the client; the socket it hands back is then driven directly with asio.
  UnixSocket socket = std::move(client).into_socket();
  const Bytes answer = test::run_on(runtime_, [&]() -> asio::awaitable<Bytes> {
    const Bytes request = request_identities_frame();
    co_await asio::async_write(socket, asio::buffer(request), asio::use_awaitable);
    // Five bytes: four bytes of length, then the type byte at index 4.
    Bytes head(5);
    co_await asio::async_read(socket, asio::buffer(head), asio::use_awaitable);
    co_return head;
  });
  EXPECT_EQ(answer[4], kIdentitiesAnswer);
}

// Scripted agents: answers a real agent never gives.
class FakeAgent : public ::testing::Test {
 protected:
  AgentClient connect(const std::string& path) {
    return test::run_on(runtime_, [&]() -> asio::awaitable<AgentClient> {
      co_return co_await open_agent_client(AgentKind::Unix, path);
    });
  }
  std::string identities_error(AgentClient& client) {
    return test::key_error_of(
        [&] { test::run_on(runtime_, [&]() -> asio::awaitable<void> { co_await client.request_identities(); }); });
  }
  std::string sign_error(AgentClient& client) {
    return test::key_error_of([&] {
      test::run_on(runtime_, [&]() -> asio::awaitable<void> {
        const Bytes blob{1}, data{2};
        co_await client.sign(blob, data, 0);
      });
    });
  }
  rt::Runtime runtime_{2};
  TempDir dir_;
};

TEST_F(FakeAgent, SignAnswersOfTheWrongKindAreKeyErrors) {
  std::vector<std::string> requests;
  // The script answers three sign requests in turn, with a failure, a success and then an
  // identities answer; only the failure maps to its own error.
  test::ScriptedServer agent(dir_ / "a.sock", [&](int fd) {
    requests.push_back(test::read_frame(fd));
    test::write_all(fd, test::frame(kAgentFailure));
    requests.push_back(test::read_frame(fd));
    test::write_all(fd, test::frame(kAgentSuccess));
    requests.push_back(test::read_frame(fd));
    test::write_all(fd, test::frame(kIdentitiesAnswer, test::u32(0)));
  });
  AgentClient client = connect(agent.path());
  EXPECT_EQ(sign_error(client), "AgentFailure");
  // AgentSuccess and an identities answer are both the wrong type of answer to a sign request.
  EXPECT_EQ(sign_error(client), "AgentProtocolError");
  EXPECT_EQ(sign_error(client), "AgentProtocolError");
  // A one-byte blob and one-byte data with flags 0, exactly as sign_error sends them.
  const std::string expected =
      test::frame(kSignRequest, test::ssh_string("\x01") + test::ssh_string("\x02") + test::u32(0));
  // All three requests arrived intact, so each refused request left the connection usable for the
  // next.
  EXPECT_EQ(requests, (std::vector<std::string>{expected, expected, expected}));
}

TEST_F(FakeAgent, AnIdentitiesAnswerOfAnotherTypeListsNothing) {
  test::ScriptedServer agent(dir_ / "a.sock", [&](int fd) {
    EXPECT_EQ(test::read_frame(fd), test::frame(kRequestIdentities));
    test::write_all(fd, test::frame(kAgentFailure));
  });
  AgentClient client = connect(agent.path());
  // A failure answer to the listing request gives an empty list, not an error.
  EXPECT_TRUE(test::run_on(runtime_, [&]() -> asio::awaitable<std::vector<Identity>> {
                co_return co_await client.request_identities();
              }).empty());
}

TEST_F(FakeAgent, BrokenAnswersFailAndLeaveTheClientClosed) {
  struct Case {
    const char* what;
    std::string reply;  // then the fake agent closes
    std::string expected;
  };
  // Each reply is what the agent writes before it closes. Announcing 20 bytes and sending 3 gives
  // a cut body; 256 KiB + 1 is one over kMaxMessageLength and is refused from the length alone; a
  // count of 3 with no entries fails as Length.
  const Case cases[] = {
      {"closed without answer", "", "IO(Kind(UnexpectedEof))"},
      {"half a length", std::string("\0\0", 2), "IO(Kind(UnexpectedEof))"},
      {"truncated body", test::u32(20) + std::string("\x0c\0\0", 3), "IO(Kind(UnexpectedEof))"},
      {"oversized length", test::u32(256 * 1024 + 1) + std::string(64, 'x'), "SshEncoding(Length)"},
      {"empty message", test::u32(0), "SshEncoding(Length)"},
      {"malformed list", test::frame(kIdentitiesAnswer, test::u32(3)), "SshEncoding(Length)"},
  };
  for (const auto& c : cases) {
    // Each case gets its own socket, named after the case.
    test::ScriptedServer agent(dir_ / c.what, [&](int fd) {
      test::read_frame(fd);
      test::write_all(fd, c.reply);
    });
    AgentClient client = connect(agent.path());
    EXPECT_EQ(identities_error(client), c.expected) << c.what;
    // A later request fails instead of reading what is left of the broken answer.
    const std::string again = identities_error(client);
    EXPECT_TRUE(again.starts_with("IO(")) << c.what << ": " << again;
  }
}

TEST_F(FakeAgent, AnAgentGoneBeforeTheRequestIsABrokenPipe) {
  std::promise<void> gone;
  test::ScriptedServer agent(dir_ / "a.sock", [&](int fd) {
    ::shutdown(fd, SHUT_RDWR);
    gone.set_value();
  });
  AgentClient client = connect(agent.path());
  gone.get_future().wait();
  // The agent shut the socket before the request arrived, so the client's write fails with a
  // broken pipe, code 32, rather than with a read error.
  EXPECT_EQ(identities_error(client), R"(IO(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" }))");
}

// The fake agent of the test below: each answer after its request, written in two parts.
// Every read and write is an operation `count` may fail: then the connection is dropped.
void serve_two_answers(int fd, kv::test::FailCount& count, const std::string& identities,
                       const std::string& signature) {
  const auto read = [&] {
    if (count.fail()) {
      // Dropped with the request there but unread: the client's read is reset.
      char c;
      (void)::recv(fd, &c, 1, MSG_PEEK);
      return false;
    }
    // A read counts as successful only if some bytes of the frame arrived.
    return !test::read_frame(fd).empty();
  };
  const auto write = [&](std::string_view bytes) {
    if (count.fail()) return false;
    test::write_all(fd, bytes);
    return true;
  };
  for (const std::string_view answer : {std::string_view(identities), std::string_view(signature)}) {
    // Each answer goes out as its four length bytes and then the rest, so a drop between the two
    // writes leaves the client in the middle of a frame.
    if (!read() || !write(answer.substr(0, 4)) || !write(answer.substr(4))) return;
  }
  // Blocks until the client closes, which keeps the socket open until the test ends.
  test::read_exact(fd, 1);  // until the client goes
}

// Lists the identities, then signs with the first: "completed", or what went wrong.
std::future<std::string> list_then_sign(rt::Runtime& runtime, AgentClient& client, std::size_t signature_size) {
  return asio::co_spawn(
      runtime.executor(),
      [&client, signature_size]() -> asio::awaitable<std::string> {
        try {
          const auto ids = co_await client.request_identities();
          // Any identity count other than one is reported as text, so the test compares a single
          // outcome string.
          if (ids.size() != 1) co_return "identities: " + std::to_string(ids.size());
          const Bytes data{1, 2, 3};
          const Bytes sig = co_await client.sign(ids[0].blob(), data, 0);
          // The whole frame minus its 4 length bytes, 1 type byte and 4-byte string length is the
          // signature blob, which is signature_size - 9.
          co_return sig.size() == signature_size - 9 ? "completed" : "another signature";
        } catch (const keys::KeyError& e) {
          co_return e.debug();
        }
      },
      asio::use_future);
}

// The fake agent drops the connection at its nth read or write, for n = 0, 1, ... until
// the failure no longer fires: each step of two exchanges (the request read, the answer
// written in two parts) fails once. The request that meets it fails with IO, at once:
// a reset, or the end of the stream mid-answer.
TEST_F(FakeAgent, AConnectionDroppedAtAnyStepIsAnIOErrorOfThatRequest) {
  const std::string key = test::ssh_string("ssh-ed25519") + test::ssh_string(std::string(32, '\x07'));
  const std::string identities =
      test::frame(kIdentitiesAnswer, test::u32(1) + test::ssh_string(key) + test::ssh_string("c"));
  const std::string signature = test::frame(
      kSignResponse, test::ssh_string(test::ssh_string("ssh-ed25519") + test::ssh_string(std::string(64, 's'))));
  // The operations are numbered 0 to 5: the request read, the length write and the rest-of-answer
  // write, for each of the two exchanges. n = 6 never fires, so the loop ends there.
  for (std::size_t n = 0;; ++n) {
    SCOPED_TRACE("operation " + std::to_string(n) + " fails");
    kv::test::FailCount count(n);
    std::string outcome;
    {
      // The server and the client live inside a block, so both are closed before the next n; each
      // n uses its own socket name.
      test::ScriptedServer agent(dir_ / ("a" + std::to_string(n) + ".sock"),
                                 [&](int fd) { serve_two_answers(fd, count, identities, signature); });
      AgentClient client = connect(agent.path());
      // signature.size() is the length of the whole frame as written, from which list_then_sign
      // derives the size of the blob.
      auto done = list_then_sign(runtime_, client, signature.size());
      // The 20-second bound turns a hung request into a test failure instead of a stuck run.
      ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the request hung";
      outcome = done.get();
    }
    // When fired() is false, no operation was failed, so both exchanges must have completed.
    if (!count.fired()) {
      EXPECT_EQ(outcome, "completed");
      EXPECT_EQ(n, 6u);
      break;
    }
    // Operations 0 and 3 read the requests.
    EXPECT_EQ(outcome, n % 3 == 0
                           ? R"(IO(Os { code: 104, kind: ConnectionReset, message: "Connection reset by peer" }))"
                           : "IO(Kind(UnexpectedEof))");
  }
}

}  // namespace
}  // namespace kv::agent
