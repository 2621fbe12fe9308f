/*
 * Runs the client Handle against a real sshd started by the test harness, covering each login
 * method, an external signer, keyboard-interactive answers, direct and remote TCP forwarding,
 * server-opened channels, banners and calls made after the session ended. Each test builds a
 * Login, which holds the sshd, the runtime and a RecordingHandler, then passes a coroutine body to
 * session, which connects and runs it to completion. The handler sees what the server sends on its
 * own (banners, opened channels, the session's end), and tests check it after session returns.
 * Errors are compared through their debug() renderings.
 */
#include "ssh/handle.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "ssh/test/support/harness.hpp"

namespace kv::ssh::test {
namespace {

using Methods = std::vector<MethodKind>;

// One sshd per test; its handler is shared by every session the test runs, so recorded events pile
// up across the loop's sessions in PublicKeyLoginsAndTheRsaHash.
struct Login {
  Sshd sshd;
  rt::Runtime rt{2};
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();
  // The extra text goes to the Sshd constructor; tests pass sshd_config directives, several
  // separated by newlines.
  explicit Login(const std::string& extra = "") : sshd(extra) {}

  // Connects with the given config and the shared handler, then awaits body on the new handle; run
  // returns when the coroutine has ended. Each call without a config gets a fresh default Config.
  template <typename F>
  void session(F body, const std::shared_ptr<Config>& config = std::make_shared<Config>()) {
    run(rt, [&]() -> asio::awaitable<void> {
      Handle handle = co_await connect(sshd.port(), config, handler);
      co_await body(handle);
    });
  }
};

// With two separate methods listed, "none" fails outright, not partially, and the remaining
// methods come back in the server's order.
TEST(Handle, NoneIsRefusedWithTheServersMethods) {
  Login t("AuthenticationMethods publickey password");
  t.session([](Handle& h) -> asio::awaitable<void> {
    auto r = co_await h.authenticate_none(kUser);
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(r.partial_success);
    EXPECT_EQ(r.remaining_methods, (Methods{MethodKind::PublicKey, MethodKind::Password}));
  });
}

// Each case gets its own session on the same sshd, so one refusal cannot affect the next case.
TEST(Handle, PublicKeyLoginsAndTheRsaHash) {
  Login t;
  struct Case {
    const char* key;
    std::optional<RsaHash> hash;
    bool accepted;
  };
  // sshd refuses SHA-1 RSA signatures by default; other key types ignore the hash.
  const Case cases[] = {
      {"user_rsa", RsaHash::Sha1, false},    {"user_rsa", RsaHash::Sha256, true},   {"user_rsa", RsaHash::Sha512, true},
      {"user_ed25519", RsaHash::Sha1, true}, {"user_ecdsa256", std::nullopt, true},
  };
  // The lambda captures c by reference; session runs it to completion before the loop moves on.
  for (const auto& c : cases) {
    t.session([&](Handle& h) -> asio::awaitable<void> {
      // OpenSSH announces rsa-sha2-512 in server-sig-algs.
      EXPECT_EQ(co_await h.best_supported_rsa_hash(), RsaHash::Sha512);
      // The ecdsa case passes no hash at all, which the table comment says such keys ignore.
      auto r = co_await h.authenticate_publickey(kUser, user_key(c.key), c.hash);
      EXPECT_EQ(r.success, c.accepted) << c.key;
      // failure stays "none" when no exception is thrown, so a missing refusal still fails the
      // expectation below.
      if (r.success) {
        // Later requests of an authenticated session are refused without the server.
        std::string failure = "none";
        try {
          co_await h.authenticate_password(kUser, "anything");
        } catch (const Error& e) {
          failure = e.debug();
        }
        EXPECT_EQ(failure, "AlreadyAuthenticated");
      }
    });
  }
}

TEST(Handle, WithoutServerSigAlgsTheBestRsaHashComesAfterTheWait) {
  // Not asking for extension info, we get no "server-sig-algs". The wait (a second by
  // default) shortened, so that its path runs without the second.
  Login t;
  auto config = std::make_shared<Config>();
  // The default is checked first, so the shortened value below really is a change.
  EXPECT_EQ(config->server_sig_algs_wait, std::chrono::seconds(1));
  config->server_sig_algs_wait = std::chrono::milliseconds(200);
  // Dropping "ext-info-c" from the offered kex list keeps the server from sending its extension
  // info, so the hash can only be decided by the wait running out.
  std::erase(config->preferred.kex, "ext-info-c");
  t.session(
      [](Handle& h) -> asio::awaitable<void> {
        const auto start = std::chrono::steady_clock::now();
        // With no server-sig-algs to go by, the answer falls back to SHA-1.
        const RsaHash hash = co_await h.best_supported_rsa_hash();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(hash, RsaHash::Sha1);
        // 190 ms leaves 10 ms of slack under the configured 200 ms; the upper bound only rules out
        // a hang.
        EXPECT_GE(waited, std::chrono::milliseconds(190));
        EXPECT_LT(waited, std::chrono::milliseconds(2200));
      },
      config);
}

// A comma in AuthenticationMethods chains the methods: publickey alone earns partial success, and
// password then completes the login.
TEST(Handle, PartialSuccessNamesTheNextMethods) {
  Login t("AuthenticationMethods publickey,password");
  t.session([](Handle& h) -> asio::awaitable<void> {
    auto r = co_await h.authenticate_publickey(kUser, user_key("user_ed25519"), std::nullopt);
    EXPECT_FALSE(r.success);
    EXPECT_TRUE(r.partial_success);
    EXPECT_EQ(r.remaining_methods, Methods{MethodKind::Password});
    EXPECT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
  });
}

// A signer standing in for an agent: signs with a key it holds, or fails.
class KeySigner : public Signer {
 public:
  // The signer keeps a shared reference to the key for as long as it lives.
  explicit KeySigner(std::shared_ptr<const keys::PrivateKey> key) : key_(std::move(key)) {}
  // Each sign call appends the algorithm it was asked for, in call order, even when it then fails.
  std::vector<std::string> asked;
  bool fail = false;
  // The key blob argument is ignored; the held key is always the one used.
  asio::awaitable<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t>, std::string_view algorithm,
                                                  std::span<const std::uint8_t> data) override {
    asked.emplace_back(algorithm);
    if (fail) throw AgentAuthError::key("AgentFailure");
    // Any name other than the two rsa-sha2 ones, ed25519's included, maps to SHA-1.
    const RsaHash hash = algorithm == "rsa-sha2-512"   ? RsaHash::Sha512
                         : algorithm == "rsa-sha2-256" ? RsaHash::Sha256
                                                       : RsaHash::Sha1;
    co_return key_->sign(data, hash);
  }

 private:
  std::shared_ptr<const keys::PrivateKey> key_;
};

// The failing attempt must surface the signer's own error, and the session must still accept a
// second attempt.
TEST(Handle, PublicKeyWithAnExternalSigner) {
  Login t;
  t.session([](Handle& h) -> asio::awaitable<void> {
    auto key = user_key("user_rsa");
    KeySigner signer(key);
    signer.fail = true;
    try {
      co_await h.authenticate_publickey_with(kUser, key->public_key().to_blob(), RsaHash::Sha512, signer);
      ADD_FAILURE() << "no error";
    } catch (const AgentAuthError& e) {
      EXPECT_EQ(e.debug(), "Key(AgentFailure)");
    }
    signer.fail = false;
    auto r = co_await h.authenticate_publickey_with(kUser, key->public_key().to_blob(), RsaHash::Sha512, signer);
    EXPECT_TRUE(r.success);
    // Two entries show the requested hash reached the signer on both attempts, the failed one
    // included.
    EXPECT_EQ(signer.asked, (std::vector<std::string>{"rsa-sha2-512", "rsa-sha2-512"}));
  });
}

TEST(Handle, KeyboardInteractiveThroughPam) {
  Login t;
  t.session([](Handle& h) -> asio::awaitable<void> {
    // Answers when nothing was asked are refused at once.
    try {
      std::vector<std::string> answers{"x"};
      co_await h.authenticate_keyboard_interactive_respond(std::move(answers));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Responding with no pending request fails locally as RecvError.
      EXPECT_EQ(e.debug(), "RecvError");
    }
    auto asked = co_await h.authenticate_keyboard_interactive_start(kUser);
    // sshd's PAM path asks for the password as a single prompt that is not echoed.
    EXPECT_EQ(asked.state, AuthReply::State::InfoRequest);
    CO_ASSERT_EQ(asked.prompts.size(), 1u);
    EXPECT_EQ(asked.prompts[0].prompt, "Password: ");
    EXPECT_FALSE(asked.prompts[0].echo);
    // While the answers are due, other requests are discarded at once.
    auto none = co_await h.authenticate_none(kUser);
    EXPECT_FALSE(none.success);
    // A discarded request comes back as a plain refusal with no remaining methods.
    EXPECT_TRUE(none.remaining_methods.empty());
    try {
      // The open is refused with a "Disconnect" error, yet the session continues: the answers
      // below are still accepted.
      co_await h.channel_open_session();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "Disconnect");
    }
    std::vector<std::string> answers{kPassword};
    auto done = co_await h.authenticate_keyboard_interactive_respond(std::move(answers));
    // PAM follows the answer with a request without prompts, answered with nothing.
    CO_ASSERT_EQ(done.state, AuthReply::State::InfoRequest);
    EXPECT_TRUE(done.prompts.empty());
    done = co_await h.authenticate_keyboard_interactive_respond(std::vector<std::string>{});
    EXPECT_EQ(done.state, AuthReply::State::Success);
  });
}

// Disconnect is the one command the session takes while the answers are due: it sends
// DISCONNECT and ends.
TEST(Handle, DisconnectEndsTheSessionWhileTheAnswersAreDue) {
  // Only the local disconnect ends this session; the answers are never sent.
  Login t;
  t.session([](Handle& h) -> asio::awaitable<void> {
    auto asked = co_await h.authenticate_keyboard_interactive_start(kUser);
    EXPECT_EQ(asked.state, AuthReply::State::InfoRequest);
    co_await h.disconnect();
  });
  ASSERT_TRUE(t.handler->wait_disconnected());
  // A disconnect we sent ourselves ends the session without a failure.
  EXPECT_FALSE(t.handler->end->failed());
  // The sshd log confirms the DISCONNECT message reached the server.
  EXPECT_TRUE(t.sshd.log_shows("Received disconnect from 127.0.0.1"));
}

// Opening a channel before logging in makes the client end the whole session.
TEST(Handle, ChannelOpenBeforeAuthenticationEndsTheSession) {
  Login t;
  t.session([](Handle& h) -> asio::awaitable<void> {
    try {
      co_await h.channel_open_session();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "Disconnect");
    }
    try {
      // Either outcome passes: a refusal returns normally, and the only error accepted is
      // SendError.
      co_await h.authenticate_none(kUser);
      // The request may still be queued when the session ends: a refusal, or SendError.
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "SendError");
    }
  });
  ASSERT_TRUE(t.handler->wait_disconnected());
  // Unlike a requested disconnect, this end is recorded as a failure naming its cause.
  ASSERT_TRUE(t.handler->end->failed());
  EXPECT_EQ(error_text(t.handler->end->failure), "NotAuthenticated");
}

TEST(Handle, DirectTcpipCarriesBytesAndReportsRefusals) {
  Login t;
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();
  // An echo server for one connection, on its own thread.
  std::thread echo([&] {
    // Takes exactly one connection, echoes exactly the five bytes of "hello", then the socket
    // closes as the thread ends.
    auto socket = acceptor.accept();
    char buf[5];
    asio::read(socket, asio::buffer(buf));
    asio::write(socket, asio::buffer(buf));
  });
  t.session([&](Handle& h) -> asio::awaitable<void> {
    EXPECT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
    Channel ch = co_await h.channel_open_direct_tcpip("127.0.0.1", port, "127.0.0.1", 4242);
    const std::string hello = "hello";
    co_await ch.data(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(hello.data()), 5));
    // Sending EOF after the data lets drain collect the echo until the channel closes.
    co_await ch.eof();
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "hello");
    // With the listener closed, sshd's own connect to the port is refused, which comes back as
    // ChannelOpenFailure(ConnectFailed).
    acceptor.close();
    try {
      co_await h.channel_open_direct_tcpip("127.0.0.1", port, "127.0.0.1", 4242);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "ChannelOpenFailure(ConnectFailed)");
    }
  });
  // The echo thread has already ended, since it served the first channel.
  echo.join();
}

TEST(Handle, RemoteForwardingOpensChannelsAndCancels) {
  Login t;
  t.session([&](Handle& h) -> asio::awaitable<void> {
    EXPECT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
    // Port 0 lets the server choose; the port it bound is returned, and the same port is later
    // used to cancel.
    const std::uint32_t port = co_await h.tcpip_forward("127.0.0.1", 0);
    EXPECT_NE(port, 0u);
    // A connection to the forwarded port arrives as a server-opened channel.
    asio::ip::tcp::socket client(co_await asio::this_coro::executor);
    co_await client.async_connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)},
                                  asio::use_awaitable);
    co_await asio::async_write(client, asio::buffer("ping", 4), asio::use_awaitable);
    std::optional<Channel> opened;
    // Polls for up to about two seconds (100 rounds of 20 ms) for the handler to receive the
    // server-opened channel.
    for (int i = 0; i < 100 && !opened; ++i) {
      co_await sleep_for(std::chrono::milliseconds(20));
      opened = t.handler->wait_opened(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(opened.has_value());
    if (opened) {
      // The first message on the new channel is the client's "ping".
      auto m = co_await opened->wait();
      CO_ASSERT_TRUE(m.has_value());
      auto* d = std::get_if<msg::Data>(&*m);
      CO_ASSERT_TRUE(d != nullptr);
      EXPECT_EQ(std::string(d->data.begin(), d->data.end()), "ping");
    }
    co_await h.cancel_tcpip_forward("127.0.0.1", port);
    try {
      // The forwarding is already gone, so a second cancel is refused by the server.
      co_await h.cancel_tcpip_forward("127.0.0.1", port);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "RequestDenied");
    }
  });
  // The handler records each forwarded-tcpip channel with its address, checked here by prefix
  // because the port varies.
  auto events = t.handler->events_copy();
  EXPECT_NE(std::find_if(events.begin(), events.end(),
                         [](const std::string& e) { return e.starts_with("forwarded-tcpip 127.0.0.1:"); }),
            events.end());
}

TEST(Handle, ForwardingForbiddenIsRequestDenied) {
  // With forwarding disabled in sshd, the global request fails with RequestDenied and not a
  // transport error.
  Login t("AllowTcpForwarding no");
  t.session([&](Handle& h) -> asio::awaitable<void> {
    EXPECT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
    try {
      co_await h.tcpip_forward("127.0.0.1", 0);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "RequestDenied");
    }
  });
}

TEST(Handle, CallsAfterTheSessionEndedFailWithSendError) {
  Login t;
  t.session([&](Handle& h) -> asio::awaitable<void> {
    co_await h.disconnect();
    // Polls for up to a second (100 × 10 ms) for the handle to notice the session closed.
    for (int i = 0; i < 100 && !h.is_closed(); ++i) co_await sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(h.is_closed());
    try {
      co_await h.authenticate_password(kUser, kPassword);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "SendError");
    }
    try {
      // Even a query that can be answered without the server fails once the session is closed, as
      // does a second disconnect.
      co_await h.best_supported_rsa_hash();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "SendError");
    }
    try {
      co_await h.disconnect();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "SendError");
    }
  });
  ASSERT_TRUE(t.handler->wait_disconnected());
  // Errors from later calls do not turn a clean end into a failed one.
  EXPECT_FALSE(t.handler->end->failed());
}

// After the login, another authentication sends nothing and fails; arguments too large
// for one packet fail their own call, send nothing and leave the session as it was.
TEST(Handle, CallsThatCannotBeSentFailAndTheSessionGoesOn) {
  Login t;
  t.session([&](Handle& h) -> asio::awaitable<void> {
    CO_ASSERT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
    // Turns a call into its error's debug text, or "no error", so each case is a single
    // comparison.
    auto failure = [](auto call) -> asio::awaitable<std::string> {
      try {
        co_await call();
      } catch (const Error& e) {
        co_return e.debug();
      }
      co_return "no error";
    };
    EXPECT_EQ(
        co_await failure([&]() -> asio::awaitable<void> { co_await h.authenticate_password("someone else", "wrong"); }),
        "AlreadyAuthenticated");
    EXPECT_EQ(co_await failure([&]() -> asio::awaitable<void> { co_await h.authenticate_none(kUser); }),
              "AlreadyAuthenticated");
    // 16 << 20 is 16 MiB, more than one packet can carry. Only the text's prefix is compared,
    // because the size follows it.
    const std::string huge(16 << 20, 'h');
    const std::string too_large = "MessageTooLarge { size: ";
    EXPECT_EQ((co_await failure([&]() -> asio::awaitable<void> {
                co_await h.tcpip_forward(huge, 0);
              })).substr(0, too_large.size()),
              too_large);
    EXPECT_EQ((co_await failure([&]() -> asio::awaitable<void> {
                co_await h.channel_open_direct_tcpip(huge, 22, "127.0.0.1", 1);
              })).substr(0, too_large.size()),
              too_large);
    // After both oversize calls the connection still opens a channel, and that channel still runs
    // a command after its own oversize exec.
    Channel channel = co_await h.channel_open_session();
    EXPECT_EQ((co_await failure([&]() -> asio::awaitable<void> {
                co_await channel.exec(true, huge);
              })).substr(0, too_large.size()),
              too_large);
    co_await channel.exec(true, "echo still here");
    auto output = co_await drain(channel);
    EXPECT_EQ(output.out, "still here\n");
    // None of the refused calls closed the session.
    EXPECT_FALSE(h.is_closed());
  });
}

TEST(Handle, TheBannerArrivesBeforeLogin) {
  // A file of this test's own: other test processes (other builds too) run at once.
  char banner[] = "/tmp/kv-sshproto-banner-XXXXXX";
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file; only its name is
  // needed, so the descriptor is closed.
  const int fd = ::mkstemp(banner);
  ASSERT_GE(fd, 0);
  ::close(fd);
  { std::ofstream(banner) << "Welcome, tester\n"; }
  {
    // The inner scope destroys Login, and with it the sshd, before the file is unlinked.
    Login t(std::string("Banner ") + banner);
    t.session([&](Handle& h) -> asio::awaitable<void> {
      EXPECT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
    });
    // The banner reaches the handler unchanged, trailing newline included.
    EXPECT_EQ(t.handler->banners, std::vector<std::string>{"Welcome, tester\n"});
  }
  ::unlink(banner);
}

TEST(Handle, ServerOpenedAgentAndX11ChannelsReachTheHandler) {
  // Directives are newline-separated; the display offset only suggests a display, as the comment
  // below on the chosen display notes.
  Login t("X11Forwarding yes\nX11UseLocalhost yes\nX11DisplayOffset 10");
  t.session([&](Handle& h) -> asio::awaitable<void> {
    EXPECT_TRUE((co_await h.authenticate_password(kUser, kPassword)).success);
    // Agent forwarding: a client on the server makes sshd open an agent channel to us.
    Channel ch = co_await h.channel_open_session();
    // Asks for agent forwarding on this channel, so that sshd offers an agent socket to the
    // command.
    co_await ch.agent_forward(false);
    // ssh-add reaching the forwarded agent socket makes sshd open an agent channel to the client.
    co_await ch.exec(true, "ssh-add -l >/dev/null 2>&1; echo agent-asked");
    std::optional<Channel> agent;
    // Polls for up to about five seconds (250 rounds of 20 ms).
    for (int i = 0; i < 250 && !agent; ++i) {
      agent = t.handler->wait_opened(std::chrono::milliseconds(1));
      if (!agent) co_await sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(agent.has_value());
    // Closing it makes ssh-add give up.
    if (agent) co_await agent->close();
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "agent-asked\n");

    // Without xauth and nc the X11 half cannot run, so the body ends here after the agent half;
    // the event check after session still runs.
    if (::access("/usr/bin/xauth", X_OK) != 0 || ::access("/usr/bin/nc", X_OK) != 0) co_return;
    Channel x = co_await h.channel_open_session();
    // The cookie is a placeholder in hex; no X server checks it.
    co_await x.request_x11(false, false, "MIT-MAGIC-COOKIE-1", "0123456789abcdef0123456789abcdef", 0);
    // The display sshd chose: the offset's is taken when another sshd forwards X11 too.
    co_await x.exec(true, "d=${DISPLAY#*:}; d=${d%.*}; nc -w 2 127.0.0.1 $((6000 + d)) </dev/null; echo x11-tried");
    std::optional<Channel> x11;
    for (int i = 0; i < 250 && !x11; ++i) {
      x11 = t.handler->wait_opened(std::chrono::milliseconds(1));
      if (!x11) co_await sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(x11.has_value());
    if (x11) co_await x11->close();
    auto xout = co_await drain(x);
    EXPECT_EQ(xout.out, "x11-tried\n");
  });
  auto events = t.handler->events_copy();
  // The handler logs an "agent" event for the server-opened agent channel.
  EXPECT_NE(std::find(events.begin(), events.end(), "agent"), events.end());
}

}  // namespace
}  // namespace kv::ssh::test
