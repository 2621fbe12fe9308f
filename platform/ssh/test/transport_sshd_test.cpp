// Interoperability with OpenSSH's sshd: every algorithm sshd can be configured to offer,
// one dimension at a time, and re-keying.
#include "ssh/transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "ssh/test/support/harness.hpp"
#include "ssh/test/support/ssh2.hpp"

namespace kv::ssh::test {
namespace {

// sshd with every algorithm it can speak switched on.
std::string everything() {
  const std::string k = key_dir();
  std::string conf =
      "KexAlgorithms +diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,diffie-hellman-group-exchange-sha1\n"
      "HostKeyAlgorithms +ssh-rsa,ssh-dss\nPubkeyAcceptedAlgorithms +ssh-rsa\n"
      "Ciphers +aes128-cbc,aes192-cbc,aes256-cbc\n"
      "MACs +hmac-sha1,hmac-sha1-etm@openssh.com\nCompression yes\n";
  for (const char* key : {"host_ed25519", "host_ecdsa256", "host_ecdsa384", "host_ecdsa521", "host_rsa", "host_dsa"}) {
    if (::access((k + "/" + key).c_str(), R_OK) == 0) conf += "HostKey " + k + "/" + key + "\n";
  }
  return conf;
}

// Connects offering one algorithm of a kind, logs in, runs a command; returns what went
// wrong, or "" when all went right.
std::string round_trip(rt::Runtime& rt, Sshd& sshd, const Offer& offer, std::string* host_key_type = nullptr) {
  auto handler = std::make_shared<RecordingHandler>();
  auto result = run(rt, [&]() -> asio::awaitable<std::string> {
    try {
      Handle handle = co_await connect(sshd.port(), config_offering(offer), handler);
      auto login = co_await handle.authenticate_publickey(kUser, user_key("user_ed25519"), std::nullopt);
      if (!login.success) co_return "login refused";
      Channel ch = co_await handle.channel_open_session();
      // Enough output to pass through compression and several packets.
      co_await ch.exec(true, "seq 1 20000 | tail -c 12");
      auto out = co_await drain(ch);
      co_await handle.disconnect();
      if (out.out != "19999\n20000\n") co_return "output " + out.out;
      co_return "";
    } catch (...) {
      co_return error_text(std::current_exception());
    }
  });
  if (host_key_type && !handler->host_keys.empty()) {
    *host_key_type = std::string(handler->host_keys[0].algorithm().name());
  }
  return result;
}

class SshdInterop : public ::testing::Test {
 protected:
  SshdInterop() : sshd(everything()) {}
  Sshd sshd;
  rt::Runtime rt{2};
};

TEST_F(SshdInterop, EveryKeyExchange) {
  for (const char* kex :
       {"curve25519-sha256", "curve25519-sha256@libssh.org", "ecdh-sha2-nistp256", "ecdh-sha2-nistp384",
        "ecdh-sha2-nistp521", "diffie-hellman-group1-sha1", "diffie-hellman-group14-sha1",
        "diffie-hellman-group14-sha256", "diffie-hellman-group16-sha512", "diffie-hellman-group18-sha512",
        "diffie-hellman-group-exchange-sha1", "diffie-hellman-group-exchange-sha256"}) {
    EXPECT_EQ(round_trip(rt, sshd, {kex, "", "", "", ""}), "") << kex;
  }
}

TEST_F(SshdInterop, EveryHostKeyAlgorithm) {
  struct Case {
    const char* algorithm;
    const char* key_type;
  };
  std::vector<Case> cases = {{"ssh-ed25519", "ssh-ed25519"},
                             {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
                             {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
                             {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
                             {"rsa-sha2-512", "ssh-rsa"},
                             {"rsa-sha2-256", "ssh-rsa"},
                             {"ssh-rsa", "ssh-rsa"}};
  if (::access((key_dir() + "/host_dsa").c_str(), R_OK) == 0) cases.push_back({"ssh-dss", "ssh-dss"});
  for (const auto& c : cases) {
    std::string type;
    EXPECT_EQ(round_trip(rt, sshd, {"", c.algorithm, "", "", ""}, &type), "") << c.algorithm;
    EXPECT_EQ(type, c.key_type) << c.algorithm;
  }
}

TEST_F(SshdInterop, EveryCipher) {
  for (const char* cipher : {"chacha20-poly1305@openssh.com", "aes128-gcm@openssh.com", "aes256-gcm@openssh.com",
                             "aes128-ctr", "aes192-ctr", "aes256-ctr", "aes128-cbc", "aes192-cbc", "aes256-cbc"}) {
    EXPECT_EQ(round_trip(rt, sshd, {"", "", cipher, "", ""}), "") << cipher;
  }
}

TEST_F(SshdInterop, EveryMac) {
  for (const char* mac : {"hmac-sha1", "hmac-sha2-256", "hmac-sha2-512", "hmac-sha1-etm@openssh.com",
                          "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com"}) {
    for (const char* cipher : {"aes128-ctr", "aes256-cbc"}) {
      EXPECT_EQ(round_trip(rt, sshd, {"", "", cipher, mac, ""}), "") << mac << " with " << cipher;
    }
  }
}

TEST_F(SshdInterop, CompressionAfterAuthentication) {
  EXPECT_EQ(round_trip(rt, sshd, {"", "", "", "", "none"}), "");
  EXPECT_EQ(round_trip(rt, sshd, {"", "", "", "", "zlib@openssh.com"}), "");
  EXPECT_TRUE(sshd.log_shows("compression: zlib@openssh.com"));
}

TEST_F(SshdInterop, NoCommonAlgorithmFailsTheStart) {
  EXPECT_EQ(round_trip(rt, sshd, {"", "", "", "", "zlib"}),
            "NoCommonAlgorithm { kind: Compression, ours: \"zlib\", theirs: \"none,zlib@openssh.com\" }");
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Whether sshd's log shows `what` at least `n` times within a few seconds: a session's
// unprivileged process hands its lines to its privileged parent to write, which may lag
// behind the session.
bool logs_at_least(const Sshd& sshd, const std::string& what, std::size_t n) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (count(sshd.log(), what) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Pushes `size` bytes through `cat` and back.
std::string echo_through_cat(rt::Runtime& rt, Sshd& sshd, std::shared_ptr<Config> config, std::size_t size,
                             std::chrono::milliseconds pause = {}) {
  auto handler = std::make_shared<RecordingHandler>();
  return run(rt, [&]() -> asio::awaitable<std::string> {
    try {
      Handle handle = co_await connect(sshd.port(), config, handler);
      auto login = co_await handle.authenticate_publickey(kUser, user_key("user_ed25519"), std::nullopt);
      if (!login.success) co_return "login refused";
      if (pause.count()) co_await sleep_for(pause);
      Channel ch = co_await handle.channel_open_session();
      co_await ch.exec(false, "cat");
      std::vector<std::uint8_t> data(size);
      for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
      co_await ch.data(data);
      co_await ch.eof();
      auto out = co_await drain(ch);
      co_await handle.disconnect();
      if (out.out.size() != size || !std::equal(data.begin(), data.end(), out.out.begin(),
                                                [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
        co_return "data differs";
      }
      co_return "";
    } catch (...) {
      co_return error_text(std::current_exception());
    }
  });
}

TEST(Rekey, AfterTheConfiguredBytesEitherWay) {
  // One direction's limit at a time, so that each is seen to start a re-key on its own
  // (how many come depends on how the bytes are batched, which the load of the machine
  // changes).
  for (const bool sent : {true, false}) {
    Sshd sshd;
    rt::Runtime rt(2);
    auto config = std::make_shared<Config>();
    (sent ? config->limits.bytes_sent : config->limits.bytes_received) = 256 * 1024;
    const char* which = sent ? "bytes sent" : "bytes received";
    EXPECT_EQ(echo_through_cat(rt, sshd, config, 3 * 1024 * 1024), "") << which;
    // The first exchange and at least one re-key.
    EXPECT_TRUE(logs_at_least(sshd, "SSH2_MSG_KEXINIT received", 2)) << which << "\n" << sshd.log();
  }
}

TEST(Rekey, WhenTheServerAsks) {
  Sshd sshd("RekeyLimit 128K");
  rt::Runtime rt(2);
  EXPECT_EQ(echo_through_cat(rt, sshd, std::make_shared<Config>(), 2 * 1024 * 1024), "");
  EXPECT_TRUE(logs_at_least(sshd, "SSH2_MSG_KEXINIT received", 3));
}

TEST(Rekey, AfterTheConfiguredTime) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto config = std::make_shared<Config>();
  config->limits.time = std::chrono::seconds(1);
  EXPECT_EQ(echo_through_cat(rt, sshd, config, 1000, std::chrono::milliseconds(2500)), "");
  // The first exchange and at least one re-key.
  EXPECT_TRUE(logs_at_least(sshd, "SSH2_MSG_KEXINIT received", 2));
}

// What sshd cannot speak, against the ssh2 server: the groups 15 and 17, and "zlib"
// from the first NEWKEYS on.
TEST(Ssh2Interop, GroupsAndCompressionSshdLacks) {
  Ssh2Server server;
  rt::Runtime rt(2);
  const Offer offers[] = {
      {"diffie-hellman-group15-sha512", "", "aes128-ctr", "hmac-sha2-256", ""},
      {"diffie-hellman-group17-sha512", "", "", "", ""},
      {"curve25519-sha256", "", "aes256-gcm@openssh.com", "", "zlib"},
      {"curve25519-sha256", "", "aes128-ctr", "hmac-sha2-256-etm@openssh.com", "zlib"},
  };
  for (const auto& offer : offers) {
    auto handler = std::make_shared<RecordingHandler>();
    auto result = run(rt, [&]() -> asio::awaitable<std::string> {
      try {
        Handle handle = co_await connect(server.port(), config_offering(offer), handler);
        auto login = co_await handle.authenticate_password(kUser, "pw");
        if (!login.success) co_return "login refused";
        Channel ch = co_await handle.channel_open_session();
        co_await ch.exec(true, std::string(3000, 'z'));
        auto out = co_await drain(ch);
        co_await handle.disconnect();
        if (out.out != "ran " + std::string(3000, 'z') + "\n") co_return "output " + out.out;
        co_return "";
      } catch (...) {
        co_return error_text(std::current_exception());
      }
    });
    EXPECT_EQ(result, "") << offer.kex << " " << offer.compression;
  }
}

// Channels the server opens without being asked are refused, and never reach the handler;
// once X11 forwarding is asked for on a channel, the server's x11 channel is taken.
TEST(Ssh2Interop, ServerOpenedChannelsNobodyAskedForAreRefused) {
  Ssh2Server server;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  run(rt, [&]() -> asio::awaitable<void> {
    Handle h = co_await connect(server.port(), std::make_shared<Config>(), handler);
    CO_ASSERT_TRUE((co_await h.authenticate_password(kUser, "pw")).success);
    Channel ch = co_await h.channel_open_session();
    co_await ch.exec(true, "open-unasked");
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "x11 refused forwarded-tcpip refused\n");
    EXPECT_FALSE(handler->wait_opened(std::chrono::milliseconds(50)).has_value());

    Channel asked = co_await h.channel_open_session();
    co_await asked.request_x11(false, false, "MIT-MAGIC-COOKIE-1", "00", 0);
    co_await asked.exec(true, "open-unasked");
    out = co_await drain(asked);
    EXPECT_EQ(out.out, "x11 accepted forwarded-tcpip refused\n");
  });
}

TEST(Ssh2Interop, BestRsaHashFromAServerWithoutSha512) {
  Ssh2Server server;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  run(rt, [&]() -> asio::awaitable<void> {
    Handle h = co_await connect(server.port(), std::make_shared<Config>(), handler);
    // This server's "server-sig-algs" names rsa-sha2-256 but not rsa-sha2-512.
    EXPECT_EQ(co_await h.best_supported_rsa_hash(), RsaHash::Sha256);
  });
}

TEST(Ssh2Interop, KeyboardInteractiveRounds) {
  Ssh2Server server;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  run(rt, [&]() -> asio::awaitable<void> {
    Handle h = co_await connect(server.port(), std::make_shared<Config>(), handler);
    auto none = co_await h.authenticate_none(kUser);
    EXPECT_EQ(none.remaining_methods, (std::vector<MethodKind>{MethodKind::Password, MethodKind::KeyboardInteractive}));
    // A wrong answer: failure naming the methods that may continue.
    auto first = co_await h.authenticate_keyboard_interactive_start(kUser);
    CO_ASSERT_EQ(first.state, KeyboardInteractiveOutcome::State::InfoRequest);
    EXPECT_EQ(first.name, "Title");
    EXPECT_EQ(first.instructions, "Say the code");
    CO_ASSERT_EQ(first.prompts.size(), 1u);
    EXPECT_EQ(first.prompts[0].prompt, "Code: ");
    EXPECT_TRUE(first.prompts[0].echo);
    std::vector<std::string> wrong_answer{"41"};
    auto wrong = co_await h.authenticate_keyboard_interactive_respond(std::move(wrong_answer));
    EXPECT_EQ(wrong.state, KeyboardInteractiveOutcome::State::Failure);
    EXPECT_EQ(wrong.remaining_methods, std::vector<MethodKind>{MethodKind::Password});
    EXPECT_FALSE(wrong.partial_success);
    // The right one, then a request without prompts.
    auto again = co_await h.authenticate_keyboard_interactive_start(kUser);
    CO_ASSERT_EQ(again.state, KeyboardInteractiveOutcome::State::InfoRequest);
    std::vector<std::string> right_answer{"42"};
    auto empty = co_await h.authenticate_keyboard_interactive_respond(std::move(right_answer));
    CO_ASSERT_EQ(empty.state, KeyboardInteractiveOutcome::State::InfoRequest);
    EXPECT_TRUE(empty.prompts.empty());
    auto done = co_await h.authenticate_keyboard_interactive_respond(std::vector<std::string>{});
    EXPECT_EQ(done.state, KeyboardInteractiveOutcome::State::Success);
  });
}

}  // namespace
}  // namespace kv::ssh::test
