// Interoperability with OpenSSH's sshd: every algorithm of the registry that sshd can be
// configured to offer, one dimension at a time, and re-keying; then the npm ssh2 server
// for what sshd lacks.
#include "ssh/transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "ssh/algorithms.hpp"
#include "ssh/test/support/harness.hpp"
#include "ssh/test/support/ssh2.hpp"

namespace kv::ssh::test {
namespace {

// sshd with every algorithm it can speak switched on.
std::string everything() {
  const std::string& k = key_dir();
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

// What this sshd cannot speak: the ssh2 server runs the two groups, and the ML-KEM
// hybrid is checked against its oracle.
bool sshd_lacks(std::string_view kex) {
  return kex == "diffie-hellman-group15-sha512" || kex == "diffie-hellman-group17-sha512" ||
         kex == "mlkem768x25519-sha256";
}

TEST_F(SshdInterop, EveryKeyExchange) {
  for (const KexInfo& kex : kex_registry()) {
    if (!kex.runnable || sshd_lacks(kex.name)) continue;
    EXPECT_EQ(round_trip(rt, sshd, {std::string(kex.name), "", "", "", ""}), "") << kex.name;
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
  for (const CipherInfo& cipher : cipher_registry()) {
    if (cipher.kind == CipherKind::None) continue;
    EXPECT_EQ(round_trip(rt, sshd, {"", "", std::string(cipher.name), "", ""}), "") << cipher.name;
  }
}

TEST_F(SshdInterop, EveryMac) {
  for (const MacInfo& mac : mac_registry()) {
    if (mac.kind == MacKind::None) continue;
    for (const char* cipher : {"aes128-ctr", "aes256-cbc"}) {
      EXPECT_EQ(round_trip(rt, sshd, {"", "", cipher, std::string(mac.name), ""}), "")
          << mac.name << " with " << cipher;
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
      // Bytes that do not compress, so that compressed traffic reaches the re-key limits too.
      std::vector<std::uint8_t> data(size);
      std::uint32_t x = 2463534242u;
      for (auto& b : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x);
      }
      co_await ch.data(data);
      co_await ch.eof();
      auto out = co_await drain(ch);
      co_await handle.disconnect();
      if (out.out.size() != size || !std::equal(data.begin(), data.end(), out.out.begin(), [](std::uint8_t a, char b) {
            return a == static_cast<std::uint8_t>(b);
          })) {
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

// Delayed compression runs on across re-keys: both sides restart their streams at NEWKEYS.
TEST(Rekey, UnderDelayedCompression) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto config = config_offering({"", "", "", "", "zlib@openssh.com"});
  config->limits.bytes_sent = 256 * 1024;
  config->limits.bytes_received = 256 * 1024;
  EXPECT_EQ(echo_through_cat(rt, sshd, config, 2 * 1024 * 1024), "");
  EXPECT_TRUE(sshd.log_shows("compression: zlib@openssh.com"));
  // The first exchange and at least one re-key (how many depends on how the traffic
  // comes in bursts between the checks).
  EXPECT_GE(count(sshd.log(), "SSH2_MSG_KEXINIT received"), 2u);
}

TEST(Rekey, AfterTheConfiguredTime) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto config = std::make_shared<Config>();
  config->limits.time = std::chrono::milliseconds(400);
  EXPECT_EQ(echo_through_cat(rt, sshd, config, 1000, std::chrono::milliseconds(1000)), "");
  // The first exchange and at least one re-key.
  EXPECT_TRUE(logs_at_least(sshd, "SSH2_MSG_KEXINIT received", 2));
}

// Against a second implementation: every exchange it speaks (all but the group exchange,
// which its server refuses, and the ML-KEM hybrid), among them the groups 15 and 17 that
// sshd lacks; and "zlib" from the first NEWKEYS on, which sshd lacks too.
TEST(Ssh2Interop, KeyExchangesAndCompressionSshdLacks) {
  Ssh2Server server;
  rt::Runtime rt(2);
  std::vector<Offer> offers;
  for (const KexInfo& kex : kex_registry()) {
    if (!kex.runnable || kex.kind == KexKind::DhGroupExchange || kex.kind == KexKind::Mlkem768X25519) continue;
    offers.push_back({std::string(kex.name), "", "aes256-ctr", "hmac-sha2-512-etm@openssh.com", ""});
  }
  offers.push_back({"curve25519-sha256", "", "chacha20-poly1305@openssh.com", "", "zlib"});
  offers.push_back({"curve25519-sha256", "", "aes256-gcm@openssh.com", "", "zlib"});
  offers.push_back({"curve25519-sha256", "", "aes128-cbc", "hmac-sha1", "zlib"});
  offers.push_back({"curve25519-sha256", "", "aes128-ctr", "hmac-sha2-256-etm@openssh.com", "zlib"});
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
    EXPECT_EQ(result, "") << offer.kex << " " << offer.cipher << " " << offer.compression;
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
    CO_ASSERT_EQ(first.state, AuthReply::State::InfoRequest);
    EXPECT_EQ(first.name, "Title");
    EXPECT_EQ(first.instructions, "Say the code");
    CO_ASSERT_EQ(first.prompts.size(), 1u);
    EXPECT_EQ(first.prompts[0].prompt, "Code: ");
    EXPECT_TRUE(first.prompts[0].echo);
    std::vector<std::string> wrong_answer{"41"};
    auto wrong = co_await h.authenticate_keyboard_interactive_respond(std::move(wrong_answer));
    EXPECT_EQ(wrong.state, AuthReply::State::Failure);
    EXPECT_EQ(wrong.remaining_methods, std::vector<MethodKind>{MethodKind::Password});
    EXPECT_FALSE(wrong.partial_success);
    // The right one, then a request without prompts.
    auto again = co_await h.authenticate_keyboard_interactive_start(kUser);
    CO_ASSERT_EQ(again.state, AuthReply::State::InfoRequest);
    std::vector<std::string> right_answer{"42"};
    auto empty = co_await h.authenticate_keyboard_interactive_respond(std::move(right_answer));
    CO_ASSERT_EQ(empty.state, AuthReply::State::InfoRequest);
    EXPECT_TRUE(empty.prompts.empty());
    auto done = co_await h.authenticate_keyboard_interactive_respond(std::vector<std::string>{});
    EXPECT_EQ(done.state, AuthReply::State::Success);
  });
}

}  // namespace
}  // namespace kv::ssh::test
