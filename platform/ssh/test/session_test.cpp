#include "ssh/session.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <thread>

#include "ssh/kexinit.hpp"
#include "ssh/packet_sealer.hpp"
#include "stream/test/support/faulty_stream.hpp"
#include "ssh/test/support/harness.hpp"
#include "ssh/test/support/session_server.hpp"

namespace kv::ssh::test {
namespace {

using stream::test::FaultKind;
using stream::test::FaultOp;
using stream::test::FaultRecord;
using stream::test::FaultyStream;
using stream::test::injected_fault;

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
      : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), thread_([this, script = std::move(script)] {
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

// ---- a stream failure injected at each step of a whole session ----

// What the caller's side of a run saw: "completed", or the rendering of what was thrown.
struct SessionRun {
  std::string outcome;
  bool fired_before_disconnect = false;
};

asio::awaitable<ChannelMsg> next_message(Channel& channel) {
  for (;;) {
    auto m = co_await channel.wait();
    if (!m) throw std::runtime_error("the channel's queue ended");
    if (!std::holds_alternative<msg::OpenConfirmation>(*m)) co_return std::move(*m);
  }
}

void expect_step(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// The caller's side of a whole session against play_session. Each step checks what it
// got and throws at the first surprise.
asio::awaitable<void> whole_session(std::unique_ptr<stream::ByteStream> stream, std::shared_ptr<Handler> handler,
                                    const FaultRecord& record, SessionRun& run) {
  try {
    Handle handle = co_await open_session(std::make_shared<Config>(), std::move(stream), std::move(handler));
    expect_step((co_await handle.authenticate_password("user", "secret")).success, "login refused");
    Channel channel = co_await handle.channel_open_session();
    co_await channel.exec(true, "cat");
    expect_step(std::holds_alternative<msg::Success>(co_await next_message(channel)), "exec refused");
    const std::string ping = "ping";
    co_await channel.data(std::span(reinterpret_cast<const std::uint8_t*>(ping.data()), ping.size()));
    const ChannelMsg echo = co_await next_message(channel);
    const auto* data = std::get_if<msg::Data>(&echo);
    expect_step(data && std::string(data->data.begin(), data->data.end()) == ping, "no echo");
    co_await channel.eof();
    const auto out = co_await drain(channel);
    expect_step(out.exit_status == 0u && out.eof && out.close, "the channel did not end as the server ended it");
    expect_step(co_await handle.tcpip_forward("127.0.0.1", 0) == kGrantedPort, "forward not granted");
    run.fired_before_disconnect = record.count.fired();
    co_await handle.disconnect();
    run.outcome = "completed";
  } catch (const Error& e) {
    run.outcome = e.debug();
  } catch (const std::exception& e) {
    run.outcome = std::string("other: ") + e.what();
  }
}

// One run of the whole session over a Unix socket pair to play_session, with the client's
// stream failing at its nth read, write or shutdown. The session runs on an io_context of its own
// on this thread, so the end of the run is the end of its pending work.
struct FaultRun {
  bool drained = false;  // no work was left (else the deadline passed: a hang)
  bool fired = false;
  bool released = false;  // the session let go of its stream and its handler
  SessionRun session;
  std::optional<SessionEnd> end;
};

FaultRun session_with_fault(FaultOp op, FaultKind kind, std::size_t n) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
  std::thread server([fd = fds[1]] {
    play_session(fd);
    ::close(fd);
  });
  FaultRun r;
  auto record = std::make_shared<FaultRecord>(n);
  auto handler = std::make_shared<RecordingHandler>();
  {
    asio::io_context io(1);
    asio::local::stream_protocol::socket socket(io);
    socket.assign(asio::local::stream_protocol(), fds[0]);
    auto stream = std::make_unique<FaultyStream>(std::make_unique<UnixStream>(std::move(socket)), op, kind, record);
    asio::co_spawn(io, whole_session(std::move(stream), handler, *record, r.session), asio::detached);
    io.run_for(std::chrono::seconds(20));
    r.drained = io.stopped();
    // A hung session still holds its socket: unblock the server before leaving.
    if (!r.drained && !record->released) ::shutdown(fds[0], SHUT_RDWR);
    server.join();
  }
  r.fired = record->count.fired();
  r.released = record->released && handler.use_count() == 1;
  r.end = handler->end;
  return r;
}

// How the session's failure reached the caller: what open_session threw, or the failure
// the handler was told of. Empty when neither.
std::string reported_failure(const FaultRun& r) {
  if (r.end) return r.end->failed() ? error_text(r.end->failure) : std::string();
  return r.session.outcome == "completed" ? std::string() : r.session.outcome;
}

TEST(Session, AStreamFailureAtAnyStepReachesTheCallerAndEndsEverything) {
  const std::string eof = "IO(Custom { kind: UnexpectedEof, error: \"early eof\" })";
  const std::string reset = "IO(" + injected_fault().debug() + ")";
  struct Case {
    FaultOp op;
    FaultKind kind;
    std::vector<std::string> failures;  // what the caller may see
    std::size_t operations;             // at least this many of the kind in a whole session
  };
  const Case cases[] = {
      {FaultOp::Read, FaultKind::Error, {reset}, 6},
      {FaultOp::Read, FaultKind::End, {eof, "Identification(Eof)"}, 6},
      {FaultOp::Write, FaultKind::Error, {reset}, 6},
      {FaultOp::Write, FaultKind::End, {"IO(Kind(BrokenPipe))"}, 6},
      // The end of the session is reported all the same.
      {FaultOp::Shutdown, FaultKind::Error, {}, 1},
  };
  for (const auto& c : cases) {
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE((c.op == FaultOp::Read    ? "read "
                    : c.op == FaultOp::Write ? "write "
                                             : "shutdown ") +
                   std::to_string(n) + (c.kind == FaultKind::Error ? " fails" : " ends the stream"));
      const FaultRun r = session_with_fault(c.op, c.kind, n);
      ASSERT_TRUE(r.drained) << "the session hung";
      EXPECT_TRUE(r.released);
      if (!r.fired) {
        // Past the last operation of its kind: the whole session ran.
        EXPECT_EQ(r.session.outcome, "completed");
        ASSERT_TRUE(r.end.has_value());
        EXPECT_FALSE(r.end->failed());
        EXPECT_GE(n, c.operations);
        break;
      }
      if (r.session.outcome == "completed") {
        // Only what follows the DISCONNECT asked for may fail unseen.
        EXPECT_FALSE(r.session.fired_before_disconnect) << reported_failure(r);
        ASSERT_TRUE(r.end.has_value()) << "the handler was not told of the end";
        EXPECT_FALSE(r.end->failed()) << reported_failure(r);
        continue;
      }
      const std::string failure = reported_failure(r);
      EXPECT_NE(std::find(c.failures.begin(), c.failures.end(), failure), c.failures.end())
          << "the caller saw " << failure << "; the steps ended with " << r.session.outcome;
    }
  }
}

// ---- scripted servers for what sshd never does ----

// Runs f on the runtime; false when it has not finished within `limit` (it is then left
// to the runtime's end).
template <typename F>
bool finishes_within(rt::Runtime& rt, std::chrono::seconds limit, F f) {
  auto done = asio::co_spawn(rt.executor(), std::move(f), asio::use_future);
  return done.wait_for(limit) == std::future_status::ready;
}

// The key exchange, the "ssh-userauth" service and a login that succeeds at the first
// request, after `before_success` has run. nullptr when the client left first.
std::unique_ptr<SocketServer> logged_in(int fd, const std::string& cipher = "aes128-ctr",
                                        const std::function<void(SocketServer&)>& before_success = {}) {
  auto server = SocketServer::identify(fd, "SSH-2.0-scripted");
  if (!server) return nullptr;
  server->transport().use_cipher(cipher);
  server->transport().key_exchange({"ssh-ed25519", fresh_ed25519_key()}, server->receiver());
  for (;;) {
    const auto p = server->recv();
    wire::Reader r(p);
    const std::uint8_t type = r.u8();
    if (type == kMsgServiceRequest) server->send(wire::Writer(kMsgServiceAccept).string(r.text()).take());
    if (type != kMsgUserauthRequest) continue;
    if (before_success) before_success(*server);
    server->send({kMsgUserauthSuccess});
    return server;
  }
}

// A server that plays `after_login` with each message of the client's once it has
// logged in, until the client leaves.
kv::test::ScriptedServer scripted(const std::function<void(SocketServer&, std::span<const std::uint8_t>)>& after_login,
                                  const std::string& cipher = "aes128-ctr",
                                  const std::function<void(SocketServer&)>& before_success = {}) {
  return kv::test::ScriptedServer([=](int fd) {
    try {
      auto server = logged_in(fd, cipher, before_success);
      while (server) after_login(*server, server->recv());
    } catch (const std::exception&) {
      // The client left.
    }
  });
}

// After a packet fails its check under CBC the session reads on (hiding where it
// failed) but hears nothing more from the server: answered keepalives behind the failed
// packet do not keep it alive.
TEST(Session, OnlyDecodedMessagesShowThatTheServerIsAlive) {
  auto server = scripted(
      [broken = false](SocketServer& s, std::span<const std::uint8_t> p) mutable {
        if (p[0] != kMsgGlobalRequest) return;
        if (!std::exchange(broken, true)) {
          // The first reply goes out with its MAC broken; the later ones are sound.
          std::vector<std::uint8_t> bad;
          s.transport().sealer().seal(std::vector<std::uint8_t>{kMsgRequestSuccess}, bad);
          bad.back() ^= 1;
          s.transport().out().insert(s.transport().out().end(), bad.begin(), bad.end());
          return;
        }
        s.send({kMsgRequestSuccess});
      },
      "aes128-cbc");
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = config_offering({"", "", "aes128-cbc", "hmac-sha2-256", ""});
  config->keepalive_interval = std::chrono::milliseconds(200);
  config->keepalive_max = 3;
  std::chrono::steady_clock::duration took{};
  EXPECT_TRUE(finishes_within(rt, std::chrono::seconds(20), [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(server.port(), config, handler);
    EXPECT_TRUE((co_await handle.authenticate_password("user", "secret")).success);
    const auto start = std::chrono::steady_clock::now();
    while (!handler->end && std::chrono::steady_clock::now() - start < std::chrono::seconds(8)) {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
    took = std::chrono::steady_clock::now() - start;
  }));
  ASSERT_TRUE(handler->wait_disconnected());
  ASSERT_TRUE(handler->end->failed());
  EXPECT_EQ(error_text(handler->end->failure), "KeepaliveTimeout");
  // The failed reply answers the first keepalive; three more go unheard: about a second.
  EXPECT_LT(took, std::chrono::seconds(4));
}

// Server data after the server's own EOF, and a second EOF, go nowhere: the channel's
// consumer and the events see data, one EOF, then the close.
TEST(Session, NothingOfAChannelPassesTheServersEof) {
  auto server = scripted([](SocketServer& s, std::span<const std::uint8_t> p) {
    wire::Reader r(p);
    const std::uint8_t type = r.u8();
    if (type == kMsgChannelOpen) {
      (void)r.text();
      const std::uint32_t id = r.u32();
      s.send(wire::Writer(kMsgChannelOpenConfirmation).u32(id).u32(id).u32(1 << 20).u32(32768).take());
    } else if (type == kMsgChannelRequest) {
      const std::uint32_t id = r.u32();
      const std::string_view one = "one", two = "two";
      s.send(wire::Writer(kMsgChannelData).u32(id).string(one).take());
      s.send(wire::Writer(kMsgChannelEof).u32(id).take());
      s.send(wire::Writer(kMsgChannelData).u32(id).string(two).take());
      s.send(wire::Writer(kMsgChannelExtendedData).u32(id).u32(1).string(two).take());
      s.send(wire::Writer(kMsgChannelEof).u32(id).take());
      s.send(wire::Writer(kMsgChannelClose).u32(id).take());
    }
  });
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  EXPECT_TRUE(finishes_within(rt, std::chrono::seconds(20), [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(server.port(), std::make_shared<Config>(), handler);
    EXPECT_TRUE((co_await handle.authenticate_password("user", "secret")).success);
    Channel channel = co_await handle.channel_open_session();
    co_await channel.exec(false, "x");
    std::vector<std::string> seen;
    while (auto m = co_await channel.wait()) {
      if (auto* d = std::get_if<msg::Data>(&*m)) seen.push_back("data " + std::string(d->data.begin(), d->data.end()));
      if (std::holds_alternative<msg::ExtendedData>(*m)) seen.push_back("extended");
      if (std::holds_alternative<msg::Eof>(*m)) seen.push_back("eof");
      if (std::holds_alternative<msg::Close>(*m)) seen.push_back("close");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"data one", "eof", "close"}));
    co_await handle.disconnect();
  }));
  ASSERT_TRUE(handler->wait_disconnected());
  std::vector<std::string> events;
  for (const auto& e : handler->events_copy()) {
    if (e.ends_with(" 0")) events.push_back(e);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"data 0", "eof 0", "close 0"}));
  EXPECT_EQ(handler->data_of(0), "one");
}

// A server may drop a client that sends a global request before its login: keepalives
// wait for the login, then run.
TEST(Session, KeepalivesStartOnceTheLoginHasSucceeded) {
  std::atomic<int> before{0}, after{0};
  auto server = scripted(
      [&](SocketServer& s, std::span<const std::uint8_t> p) {
        if (p[0] != kMsgGlobalRequest) return;
        ++after;
        s.send({kMsgRequestSuccess});
      },
      "aes128-ctr",
      [&](SocketServer& s) {
        // A slow login: several keepalive intervals pass before the server answers.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        for (const auto& m : s.take_arrived()) before += m[0] >= kMsgGlobalRequest;
      });
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = std::make_shared<Config>();
  config->keepalive_interval = std::chrono::milliseconds(200);
  EXPECT_TRUE(finishes_within(rt, std::chrono::seconds(20), [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(server.port(), config, handler);
    EXPECT_TRUE((co_await handle.authenticate_password("user", "secret")).success);
    co_await sleep_for(std::chrono::milliseconds(700));
    co_await handle.disconnect();
  }));
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
  EXPECT_EQ(before, 0);
  EXPECT_GE(after, 2);
}

// UNIMPLEMENTED for a request that waits for an answer refuses it as the server's
// refusal would, and the calls after it go on.
TEST(Session, UnimplementedRefusesTheRequestItNames) {
  auto server = scripted([opens = 0](SocketServer& s, std::span<const std::uint8_t> p) mutable {
    wire::Reader r(p);
    const std::uint8_t type = r.u8();
    const auto unimplemented = wire::Writer(kMsgUnimplemented).u32(s.transport().last_sequence()).take();
    if (type == kMsgGlobalRequest) s.send(unimplemented);
    if (type == kMsgChannelOpen && opens++ == 0) s.send(unimplemented);
    if (type == kMsgChannelOpen && opens > 1) {
      (void)r.text();
      const std::uint32_t id = r.u32();
      s.send(wire::Writer(kMsgChannelOpenConfirmation).u32(id).u32(id).u32(1 << 20).u32(32768).take());
    }
    if (type == kMsgChannelRequest) s.send(unimplemented);
  });
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  EXPECT_TRUE(finishes_within(rt, std::chrono::seconds(20), [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(server.port(), std::make_shared<Config>(), handler);
    EXPECT_TRUE((co_await handle.authenticate_password("user", "secret")).success);
    std::string forward, open;
    try {
      co_await handle.tcpip_forward("127.0.0.1", 0);
    } catch (const Error& e) {
      forward = e.debug();
    }
    EXPECT_EQ(forward, "RequestDenied");
    try {
      co_await handle.channel_open_session();
    } catch (const Error& e) {
      open = e.debug();
    }
    EXPECT_EQ(open, "ChannelOpenFailure(UnknownChannelType)");
    Channel channel = co_await handle.channel_open_session();
    co_await channel.exec(true, "x");
    EXPECT_TRUE(std::holds_alternative<msg::Failure>(co_await next_message(channel)));
    co_await handle.disconnect();
  }));
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
}

// A server that has stopped reading (its receive window shut, our send buffer full)
// does not hold the end of a disconnect: the session ends as a disconnect does once the
// grace for its last output has passed, and lets its stream go.
TEST(Session, ADisconnectEndsWhenTheServerHasStoppedReading) {
  std::promise<void> read_again;
  auto read_again_signal = read_again.get_future();
  std::atomic<bool> saw_end{false};
  std::optional<kv::test::ScriptedServer> server;
  server.emplace([&](int fd) {
    try {
      auto s = logged_in(fd);
      if (!s) return;
      for (;;) {
        const auto p = s->recv();
        wire::Reader r(p);
        if (r.u8() != kMsgChannelOpen) continue;
        (void)r.text();
        const std::uint32_t id = r.u32();
        // The largest window: only our reading holds the client back.
        s->send(wire::Writer(kMsgChannelOpenConfirmation).u32(id).u32(id).u32(0xffffffff).u32(32768).take());
        s->flush();
        break;
      }
      // Read nothing more until the test says so; then what is left, to its end.
      (void)read_again_signal.wait_for(std::chrono::seconds(20));
      const timeval limit{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      std::vector<char> buf(1 << 16);
      ssize_t n;
      while ((n = ::recv(fd, buf.data(), buf.size(), 0)) > 0) {
      }
      saw_end = n == 0;
    } catch (const std::exception&) {
    }
  });
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = std::make_shared<Config>();
  config->end_grace = std::chrono::milliseconds(200);
  std::string write_outcome;
  EXPECT_TRUE(finishes_within(rt, std::chrono::seconds(20), [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(server->port(), config, handler);
    EXPECT_TRUE((co_await handle.authenticate_password("user", "secret")).success);
    Channel channel = co_await handle.channel_open_session();
    // Far more than the socket buffers hold: the write waits for a writer that waits on
    // the stream.
    const std::vector<std::uint8_t> bulk(64 << 20, 'x');
    auto write = asio::co_spawn(
        handle.executor(),
        [&]() -> asio::awaitable<void> {
          try {
            co_await channel.data(bulk);
            write_outcome = "completed";
          } catch (const Error& e) {
            write_outcome = e.debug();
          }
        },
        asio::use_future);
    co_await sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(write.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "nothing held the write back";
    const auto start = std::chrono::steady_clock::now();
    co_await handle.disconnect();
    while (!handler->end && std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(handler->end.has_value()) << "the session still waits for its output";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    while (write.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      co_await sleep_for(std::chrono::milliseconds(20));
    }
  }));
  read_again.set_value();
  server.reset();
  EXPECT_TRUE(saw_end) << "the stream was not let go";
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
  EXPECT_FALSE(handler->end->received.has_value());
  EXPECT_EQ(write_outcome, "SendError");
}

}  // namespace
}  // namespace kv::ssh::test
