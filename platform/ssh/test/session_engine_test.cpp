#include "ssh/session_engine.hpp"

#include <gtest/gtest.h>

#include "ssh/connection_messages.hpp"
#include "ssh/error.hpp"
#include "ssh/test/support/engine_pair.hpp"
#include "ssh/test/support/harness.hpp"
#include "wire/reader.hpp"

namespace kv::ssh::test {
namespace {

using namespace std::chrono_literals;

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.debug();
  }
  return "";
}

struct Fixture {
  explicit Fixture(const std::shared_ptr<Config>& config = std::make_shared<Config>()) : pair(config, handler) {}
  RecordingHandler handler;
  HostKeyPlay play{"ssh-ed25519", fresh_ed25519_key()};
  EnginePair pair;

  SessionEngine& engine() { return pair.engine(); }
  void server_sends(std::vector<std::uint8_t> payload) {
    pair.server().send(payload);
    pair.deliver();
  }
  // A session channel the server confirms with `window`; its id is 0.
  SessionEngine::OpenedChannel open(std::uint32_t window = 1 << 20) {
    auto opened = engine().open_channel("session", {});
    EXPECT_EQ(pair.sent_numbers(), std::vector<int>{kMsgChannelOpen});
    server_sends(wire::Writer(kMsgChannelOpenConfirmation).u32(opened.id).u32(7).u32(window).u32(32768).take());
    return opened;
  }
};

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::vector<std::uint8_t> data_message(std::uint32_t channel, std::string_view text) {
  return wire::Writer(kMsgChannelData).u32(channel).string(text).take();
}

// The first exchange asks the handler; a re-key is not asked again but must show the
// same key.
TEST(SessionEngine, TheHostKeyIsCheckedOnceAndPinnedForReKeys) {
  struct Case {
    const char* what;
    bool accept;
    bool same_key_again;
    std::string failure;
  } cases[] = {
      {"refused", false, true, "UnknownKey"},
      {"same key on re-key", true, true, ""},
      {"other key on re-key", true, false, "KexFailed(\"host key changed on re-key\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.pair.accept_key = c.accept;
    const std::string failure = failure_of([&] {
      f.pair.key_exchange(f.play);
      EXPECT_EQ(f.pair.wants, (std::vector<std::string>{"check-host-key", "started"}));
      EXPECT_TRUE(f.engine().started());
      EXPECT_FALSE(f.engine().session_id().empty());
      f.pair.key_exchange(c.same_key_again ? f.play : HostKeyPlay{"ssh-ed25519", fresh_ed25519_key()});
      EXPECT_EQ(f.pair.wants.size(), 2u) << "a re-key is not asked";
    });
    EXPECT_EQ(failure, c.failure);
  }
}

// Each message goes to the layer its number belongs to; one of no layer is answered
// with UNIMPLEMENTED naming it, and the session goes on.
TEST(SessionEngine, RoutesMessagesByTheirLayersNumbers) {
  struct Case {
    std::vector<std::uint8_t> payload;
    std::vector<int> sent;  // the engine's answer
    std::string failure;
  } cases[] = {
      {{kMsgIgnore, 0, 0, 0, 0}, {}, ""},
      {wire::Writer(kMsgUserauthBanner).string("hi").string("").take(), {}, ""},
      {{79}, {}, "UnexpectedMessage(79)"},
      {wire::Writer(kMsgGlobalRequest).string("x@example.com").boolean(true).take(), {kMsgRequestFailure}, ""},
      {{kMsgRequestSuccess}, {}, "UnexpectedMessage(81)"},
      {{kMsgChannelFailure, 0, 0, 0, 9}, {}, ""},
      {{101}, {kMsgUnimplemented}, ""},
      {{19}, {kMsgUnimplemented}, ""},
      {{255, 1, 2}, {kMsgUnimplemented}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.payload[0]));
    Fixture f;
    f.pair.key_exchange(f.play);
    f.pair.log_in();
    f.pair.sent();
    const std::string failure = failure_of([&] { f.server_sends(c.payload); });
    EXPECT_EQ(failure, c.failure);
    if (!failure.empty()) continue;
    const auto sent = f.pair.sent();
    std::vector<int> numbers;
    for (const auto& p : sent) numbers.push_back(p[0]);
    EXPECT_EQ(numbers, c.sent);
    if (numbers == std::vector<int>{kMsgUnimplemented}) {
      EXPECT_EQ(wire::Reader(std::span(sent[0]).subspan(1)).u32(), f.pair.server().sealer().sequence() - 1);
    }
  }
}

// A full channel queue holds the session until the test makes room; then the rest of
// that delivery (the handler's event) follows. A released channel's messages are
// dropped; the server's CLOSE takes the channel out.
TEST(SessionEngine, AFullChannelQueueHoldsTheSessionUntilThereIsRoom) {
  auto config = std::make_shared<Config>();
  config->channel_buffer_size = 1;
  Fixture f(config);
  f.pair.key_exchange(f.play);
  f.pair.log_in();
  auto ch = f.open();
  auto result = f.pair.watch(std::move(ch.result));
  ASSERT_TRUE(result->answered && result->value->confirmed);

  f.pair.server().send(data_message(0, "a"));
  f.pair.server().send(data_message(0, "b"));
  f.pair.server().send(data_message(0, "c"));
  f.pair.deliver();
  EXPECT_EQ(f.pair.wants.back(), "room 0");
  EXPECT_EQ(f.handler.data[0], "a");
  ASSERT_TRUE(ch.messages.try_recv());
  ASSERT_TRUE(f.pair.room->endpoint.queue.try_send(std::move(f.pair.room->message)));
  f.pair.run();
  EXPECT_EQ(f.handler.data[0], "ab");
  EXPECT_EQ(f.pair.wants.back(), "room 0");
  ASSERT_TRUE(ch.messages.try_recv());
  ASSERT_TRUE(f.pair.room->endpoint.queue.try_send(std::move(f.pair.room->message)));
  f.pair.run();
  EXPECT_FALSE(f.pair.room);
  EXPECT_EQ(f.handler.data[0], "abc");

  f.engine().channel_released(0);
  f.server_sends(data_message(0, "d"));
  f.server_sends({kMsgChannelClose, 0, 0, 0, 0});
  EXPECT_FALSE(f.pair.room);
  EXPECT_EQ(f.handler.events.back(), "close 0");
  auto msg = ch.messages.try_recv();
  ASSERT_TRUE(msg);
  EXPECT_TRUE(std::holds_alternative<msg::Data>(*msg));
  bool ended = false;
  EXPECT_FALSE(ch.messages.try_recv(&ended)) << "nothing after the release";
  EXPECT_TRUE(ended);
  EXPECT_EQ(f.handler.data[0], "abcd") << "the handler still sees the channel's data";
}

// Each request gets its answer through its own slot: the server's reply, an
// UNIMPLEMENTED naming the request (a refusal), or none when the session finishes. A
// channel whose opener stopped waiting is closed again when the server confirms it.
TEST(SessionEngine, RequestsGetTheirAnswersAndNoneOnceFinished) {
  Fixture f;
  f.pair.key_exchange(f.play);
  f.pair.log_in();
  f.pair.sent();

  auto accepted = f.pair.watch(f.engine().forward(false, "127.0.0.1", 8022));
  auto refused = f.pair.watch(f.engine().forward(false, "127.0.0.1", 8023));
  auto pending = f.pair.watch(f.engine().forward(true, "127.0.0.1", 8024));
  ASSERT_EQ(f.pair.sent().size(), 3u);
  const std::uint32_t first = f.pair.server().last_sequence() - 2;
  f.server_sends(wire::Writer(kMsgRequestSuccess).u32(0).take());
  f.server_sends(wire::Writer(kMsgUnimplemented).u32(first + 1).take());
  f.pair.poll();
  ASSERT_TRUE(accepted->answered && accepted->value->success);
  ASSERT_TRUE(refused->answered && !refused->value->success);
  EXPECT_FALSE(pending->answered);

  {
    auto abandoned = f.engine().open_channel("session", {});
    EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{kMsgChannelOpen});
    f.server_sends(wire::Writer(kMsgChannelOpenConfirmation).u32(abandoned.id).u32(7).u32(100).u32(100).take());
    EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{}) << "still awaited";
  }
  auto gone = f.engine().open_channel("session", {});
  const ChannelId id = gone.id;
  gone.result.reset();
  f.pair.sent();
  f.server_sends(wire::Writer(kMsgChannelOpenConfirmation).u32(id).u32(8).u32(100).u32(100).take());
  EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{kMsgChannelClose});

  auto opening = f.engine().open_channel("session", {});
  auto open_result = f.pair.watch(std::move(opening.result));
  f.engine().finish();
  f.pair.poll();
  ASSERT_TRUE(pending->answered);
  EXPECT_FALSE(pending->value);
  ASSERT_TRUE(open_result->answered);
  EXPECT_FALSE(open_result->value);
  bool ended = false;
  EXPECT_FALSE(opening.messages.try_recv(&ended));
  EXPECT_TRUE(ended);
}

// The answer to a question for "server-sig-algs": at once when the server's EXT_INFO
// has come, when it comes, or none once the wait has passed (the engine's deadline).
TEST(SessionEngine, ServerSigAlgsAreAnsweredByExtInfoOrTheWaitsEnd) {
  const auto ext_info =
      wire::Writer(kMsgExtInfo).u32(1).string("server-sig-algs").string("ssh-ed25519,rsa-sha2-256").take();
  const std::vector<std::string> algs{"ssh-ed25519", "rsa-sha2-256"};
  Fixture f;
  f.pair.key_exchange(f.play);
  const auto before = f.engine().next_deadline();

  auto timed_out = f.pair.watch(f.engine().server_sig_algs(f.pair.now));
  EXPECT_EQ(f.engine().next_deadline(), f.pair.now + Config{}.server_sig_algs_wait);
  f.engine().on_timer(f.pair.now + Config{}.server_sig_algs_wait - 1ms);
  f.pair.poll();
  EXPECT_FALSE(timed_out->answered);
  f.engine().on_timer(f.pair.now + Config{}.server_sig_algs_wait);
  f.pair.poll();
  ASSERT_TRUE(timed_out->answered);
  EXPECT_EQ(timed_out->value, std::vector<std::string>{});
  EXPECT_EQ(f.engine().next_deadline(), before);

  auto answered = f.pair.watch(f.engine().server_sig_algs(f.pair.now));
  f.server_sends(ext_info);
  f.pair.poll();
  ASSERT_TRUE(answered->answered);
  EXPECT_EQ(answered->value, algs);
  auto known = f.pair.watch(f.engine().server_sig_algs(f.pair.now));
  ASSERT_TRUE(known->answered);
  EXPECT_EQ(known->value, algs);
}

// Keepalives start with the login and count only what the server sends; inactivity
// counts both ways from the first exchange on.
TEST(SessionEngine, KeepaliveAndInactivityDeadlines) {
  auto config = std::make_shared<Config>();
  config->keepalive_interval = 10s;
  config->keepalive_max = 1;
  config->inactivity_timeout = 60s;
  Fixture f(config);
  const auto t0 = f.pair.now;
  EXPECT_EQ(f.engine().next_deadline(), std::nullopt);
  f.pair.key_exchange(f.play);
  EXPECT_EQ(f.engine().next_deadline(), t0 + 60s) << "no keepalive before the login";

  f.pair.now = t0 + 5s;
  f.pair.log_in();
  EXPECT_EQ(f.engine().next_deadline(), t0 + 15s);
  f.pair.sent();
  f.engine().on_timer(t0 + 15s);
  EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{kMsgGlobalRequest});
  f.engine().written(t0 + 15s);
  // An answer moves the keepalive on; without one the second interval ends the session.
  f.pair.now = t0 + 20s;
  f.server_sends(wire::Writer(kMsgRequestFailure).take());
  EXPECT_EQ(f.engine().next_deadline(), t0 + 30s);
  f.engine().on_timer(t0 + 30s);
  EXPECT_EQ(failure_of([&] { f.engine().on_timer(t0 + 40s); }), "KeepaliveTimeout");

  Fixture idle(config);
  idle.pair.key_exchange(idle.play);
  idle.engine().written(t0 + 30s);
  EXPECT_EQ(idle.engine().next_deadline(), t0 + 90s);
  idle.engine().on_timer(t0 + 90s - 1ms);
  EXPECT_EQ(failure_of([&] { idle.engine().on_timer(t0 + 90s); }), "InactivityTimeout");
}

// Re-keys start in one place, whether the time, the bytes received or a long write
// brought them due.
TEST(SessionEngine, ReKeysWhenTheTimeOrTheBytesComeDue) {
  for (const char* how : {"time", "received", "sent"}) {
    SCOPED_TRACE(how);
    auto config = std::make_shared<Config>();
    config->limits.bytes_sent = config->limits.bytes_received = 48 * 1024;
    config->limits.time = 100s;
    Fixture f(config);
    f.pair.key_exchange(f.play);
    f.pair.log_in();
    auto ch = f.open();
    f.pair.sent();
    const std::string big(30 * 1024, 'x');
    if (std::string_view(how) == "time") {
      const auto due = f.engine().next_deadline();
      ASSERT_TRUE(due);
      f.engine().on_timer(*due - 1s);
      EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{});
      f.engine().on_timer(*due);
    } else if (std::string_view(how) == "received") {
      f.server_sends(data_message(0, big));
      EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{});
      f.server_sends(data_message(0, big));
    } else {
      ASSERT_TRUE(f.engine().channel_data(0, bytes(big), f.pair.now));
      EXPECT_EQ(f.pair.sent_numbers(), std::vector<int>{kMsgChannelData});
      ASSERT_TRUE(f.engine().channel_data(0, bytes(big), f.pair.now));
    }
    const auto numbers = f.pair.sent_numbers();
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.back(), kMsgKexinit);
  }
}

// The server's DISCONNECT is the last thing taken: the engine says so and keeps it.
TEST(SessionEngine, TheServersDisconnectEndsTheInput) {
  Fixture f;
  f.pair.key_exchange(f.play);
  f.pair.server().send(wire::Writer(kMsgDisconnect).u32(11).string("bye").string("").take());
  f.pair.server().send(data_message(0, "late"));
  f.pair.deliver();
  EXPECT_EQ(f.pair.wants.back(), "disconnected");
  ASSERT_TRUE(f.engine().disconnect_received());
  EXPECT_EQ(f.engine().disconnect_received()->reason_code, 11u);
  EXPECT_EQ(f.engine().disconnect_received()->description, "bye");
}

}  // namespace
}  // namespace kv::ssh::test
