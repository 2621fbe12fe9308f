#include "ssh/session.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <thread>

#include "ssh/kexinit.hpp"
#include "ssh/packet_sealer.hpp"
#include "ssh/test/support/harness.hpp"

namespace kv::ssh::test {
namespace {

TEST(Session, HandshakePasswordLoginAndExec) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = config_offering({"curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "", ""});
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), config, handler);
    auto refused = co_await handle.authenticate_password(kUser, "wrong");
    EXPECT_FALSE(refused.success);
    auto ok = co_await handle.authenticate_password(kUser, kPassword);
    EXPECT_TRUE(ok.success);
    Channel ch = co_await handle.channel_open_session();
    co_await ch.exec(true, "echo hello; echo oops >&2; exit 3");
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "hello\n");
    EXPECT_EQ(out.err, "oops\n");
    EXPECT_EQ(out.exit_status, 3u);
    EXPECT_TRUE(out.eof);
    EXPECT_TRUE(out.close);
    co_await handle.disconnect();
  });
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
  EXPECT_FALSE(handler->end->received.has_value());
  ASSERT_EQ(handler->host_keys.size(), 1u);
  EXPECT_EQ(handler->host_keys[0].algorithm().name(), "ssh-ed25519");
  EXPECT_TRUE(sshd.log_shows("Received disconnect from 127.0.0.1"));
}

TEST(Session, TheServersDisconnectEndsTheSessionWithoutFailure) {
  Sshd sshd("MaxAuthTries 2");
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), std::make_shared<Config>(), handler);
    // Refused twice, then the server disconnects; afterwards requests cannot be sent.
    std::string last;
    for (int i = 0; i < 4 && last.empty(); ++i) {
      try {
        auto r = co_await handle.authenticate_publickey(kUser, user_key("user_unknown"), std::nullopt);
        EXPECT_FALSE(r.success);
      } catch (const Error& e) {
        last = e.debug();
      }
    }
    EXPECT_EQ(last, "SendError");
  });
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
  ASSERT_TRUE(handler->end->received.has_value());
  EXPECT_EQ(handler->end->received->reason_code, 2u);  // protocol error: too many failures
}

TEST(Session, ReleasingEveryHandleAndChannelEndsTheSessionQuietly) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), std::make_shared<Config>(), handler);
    EXPECT_TRUE((co_await handle.authenticate_password(kUser, kPassword)).success);
    Channel ch = co_await handle.channel_open_session();
    { Handle gone = std::move(handle); }
    // A channel keeps the session alive.
    co_await ch.exec(true, "echo still");
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "still\n");
  });
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
  EXPECT_FALSE(handler->end->received.has_value());
  // Nothing was sent: the server saw the connection close, not a DISCONNECT.
  EXPECT_TRUE(sshd.log_shows("Connection closed by"));
  EXPECT_EQ(sshd.log().find("Received disconnect"), std::string::npos);
}

TEST(Session, KeepaliveTimeoutWhenTheServerStops) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = std::make_shared<Config>();
  config->keepalive_interval = std::chrono::milliseconds(300);
  config->keepalive_max = 2;
  std::vector<pid_t> stopped;
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), config, handler);
    EXPECT_TRUE((co_await handle.authenticate_password(kUser, kPassword)).success);
    // Answered keepalives keep the session up.
    co_await sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(handler->end.has_value());
    stopped = sshd.connection_processes();
    for (pid_t p : stopped) ::kill(p, SIGSTOP);
    const auto start = std::chrono::steady_clock::now();
    while (!handler->end && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
    // The third silent interval in a row ends it: about 900 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  });
  for (pid_t p : stopped) ::kill(p, SIGCONT);
  ASSERT_TRUE(handler->wait_disconnected());
  ASSERT_TRUE(handler->end->failed());
  EXPECT_EQ(error_text(handler->end->failure), "KeepaliveTimeout");
}

TEST(Session, InactivityTimeoutWhenNothingMovesEitherWay) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = std::make_shared<Config>();
  config->inactivity_timeout = std::chrono::milliseconds(300);
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), config, handler);
    EXPECT_TRUE((co_await handle.authenticate_password(kUser, kPassword)).success);
    const auto start = std::chrono::steady_clock::now();
    while (!handler->end && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
  });
  ASSERT_TRUE(handler->wait_disconnected());
  ASSERT_TRUE(handler->end->failed());
  EXPECT_EQ(error_text(handler->end->failure), "InactivityTimeout");
}

// Relays a TCP connection to sshd and flips one bit in the server's bytes once armed.
class TamperingRelay {
 public:
  explicit TamperingRelay(std::uint16_t target) : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this, target] {
      try {
        auto client = acceptor_.accept();
        asio::ip::tcp::socket server(io_);
        server.connect({asio::ip::make_address("127.0.0.1"), target});
        std::thread up([&] { pump(client, server, false); });
        pump(server, client, true);
        up.join();
      } catch (const std::exception&) {
      }
    });
  }
  ~TamperingRelay() {
    asio::error_code ec;
    acceptor_.close(ec);
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  std::atomic<bool> armed{false};

 private:
  void pump(asio::ip::tcp::socket& from, asio::ip::tcp::socket& to, bool tamper) {
    std::vector<std::uint8_t> buf(65536);
    asio::error_code ec;
    for (;;) {
      const std::size_t n = from.read_some(asio::buffer(buf), ec);
      if (ec || n == 0) break;
      if (tamper && armed.exchange(false)) buf[n / 2] ^= 0x10;
      asio::write(to, asio::buffer(buf.data(), n), ec);
      if (ec) break;
    }
    to.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  }
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

TEST(Session, ATamperedPacketEndsTheSessionWithAPacketAuthenticationFailure) {
  Sshd sshd;
  TamperingRelay relay(sshd.port());
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(relay.port(), std::make_shared<Config>(), handler);
    EXPECT_TRUE((co_await handle.authenticate_password(kUser, kPassword)).success);
    Channel ch = co_await handle.channel_open_session();
    relay.armed = true;
    co_await ch.exec(false, "head -c 200000 /dev/zero");
    co_await drain(ch);
  });
  ASSERT_TRUE(handler->wait_disconnected());
  ASSERT_TRUE(handler->end->failed());
  EXPECT_EQ(error_text(handler->end->failure), "Crypto(PacketAuth)");
}

TEST(Session, TheHostKeyCheckDecidesTheHandshake) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto refuse = std::make_shared<RecordingHandler>();
  refuse->accept_key = false;
  auto thrower = std::make_shared<RecordingHandler>();
  thrower->key_failure = std::make_exception_ptr(std::runtime_error("no thanks"));
  for (const auto& c : std::vector<std::pair<std::shared_ptr<RecordingHandler>, std::string>>{
           {refuse, "UnknownKey"}, {thrower, "other: no thanks"}}) {
    const auto& handler = c.first;
    const auto& expected = c.second;
    const std::string got = run(rt, [&]() -> asio::awaitable<std::string> {
      try {
        co_await connect(sshd.port(), std::make_shared<Config>(), handler);
      } catch (...) {
        co_return error_text(std::current_exception());
      }
      co_return "connected";
    });
    EXPECT_EQ(got, expected);
    // A failure before the first key exchange completed is the start's, not an event.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(handler->end.has_value());
  }
}

TEST(Session, AHostCertificateShowsTheCertifiedKey) {
  Sshd sshd("HostKey " + key_dir() + "/host_ed25519\nHostCertificate " + key_dir() + "/host_ed25519-cert.pub", false);
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = config_offering({"", "ssh-ed25519-cert-v01@openssh.com", "", "", ""});
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), config, handler);
    co_await handle.disconnect();
  });
  ASSERT_EQ(handler->host_keys.size(), 1u);
  auto expected = keys::parse_public_key_line(read_file(key_dir() + "/host_ed25519.pub"));
  EXPECT_TRUE(handler->host_keys[0].same_key(expected));
}

// A scripted server for what sshd never does: odd identification exchanges.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::string script)
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
        thread_([this, script = std::move(script)] {
          try {
            auto s = acceptor_.accept();
            asio::write(s, asio::buffer(script));
            // End our side, then take whatever the client sends until it closes (closing
            // with unread bytes would reset the connection instead).
            s.shutdown(asio::ip::tcp::socket::shutdown_send);
            std::array<char, 4096> sink;
            asio::error_code ec;
            while (!ec) s.read_some(asio::buffer(sink), ec);
          } catch (const std::exception&) {
          }
        }) {}
  ~ScriptedServer() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string start_failure(const std::string& script) {
  ScriptedServer server(script);
  rt::Runtime rt(1);
  auto handler = std::make_shared<RecordingHandler>();
  auto text = run(rt, [&]() -> asio::awaitable<std::string> {
    try {
      co_await connect(server.port(), std::make_shared<Config>(), handler);
    } catch (...) {
      co_return error_text(std::current_exception());
    }
    co_return "connected";
  });
  EXPECT_FALSE(handler->end.has_value()) << script;
  return text;
}

TEST(Session, StartFailuresOfTheIdentificationExchange) {
  std::string junk;
  for (int i = 0; i < 21; ++i) junk += "junk\r\n";
  EXPECT_EQ(start_failure(junk + "SSH-2.0-x\r\n"), "Identification(TooManyLines)");
  EXPECT_EQ(start_failure(std::string(300, 'x')), "Identification(TooLong)");
  EXPECT_EQ(start_failure("SSH-2.0-x"), "Identification(Eof)");
  // The end of the stream after the identification line, before any key exchange.
  EXPECT_EQ(start_failure("SSH-2.0-x\r\n"), "IO(Custom { kind: UnexpectedEof, error: \"early eof\" })");
}

TEST(Session, BytesAfterTheIdentificationLineAreTheFirstPacket) {
  // The server's KEXINIT arrives in the same write as its identification line; it offers
  // nothing we speak, so negotiation fails — which shows the packet was read.
  KexInit k;
  k.kex = {"diffie-hellman-group1-sha1"};
  k.host_key = {"ssh-dss"};
  k.cipher_c2s = k.cipher_s2c = {"3des-cbc"};
  k.mac_c2s = k.mac_s2c = {"hmac-md5"};
  k.compression_c2s = k.compression_s2c = {"none"};
  PacketSealer sealer;
  std::vector<std::uint8_t> wire;
  sealer.seal(encode_kexinit(k), wire);
  const std::string script = "SSH-2.0-scripted\r\n" + std::string(wire.begin(), wire.end());
  EXPECT_EQ(start_failure(script),
            "NoCommonAlgorithm { kind: Kex, ours: \"mlkem768x25519-sha256,curve25519-sha256,"
            "curve25519-sha256@libssh.org,diffie-hellman-group-exchange-sha256,diffie-hellman-group18-sha512,"
            "diffie-hellman-group17-sha512,diffie-hellman-group16-sha512,diffie-hellman-group15-sha512,"
            "diffie-hellman-group14-sha256,ext-info-c,ext-info-s,kex-strict-c-v00@openssh.com,"
            "kex-strict-s-v00@openssh.com\", theirs: \"diffie-hellman-group1-sha1\" }");
}

}  // namespace
}  // namespace kv::ssh::test
