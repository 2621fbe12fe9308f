/*
 * Drives ConnectionEngine through its message handlers while a RecordingSink collects everything
 * it sends in sink.sent and keeps our requests that await an answer in sink.waiting. Each test
 * builds incoming messages with wire::Writer and feeds them to on_message or on_unimplemented. It
 * then checks the delivery variant returned, the messages sent, and which channels the engine
 * still tracks. The engine must be marked authenticated before it opens channels or accepts ones
 * the server opens, and Fixture does this in its constructor.
 */
#include "ssh/connection_engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssh/error.hpp"
#include "ssh/test/support/recording_sink.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

using wire::Writer;
using Bytes = std::vector<std::uint8_t>;

// Our receive window, kept small so the window-reopen test can trace it with round numbers.
constexpr std::uint32_t kWindow = 1000;

// Fields in order: our channel id as recipient, the server's id as sender, the server's initial
// window, and its maximum packet.
Bytes confirmation(std::uint32_t recipient, std::uint32_t sender, std::uint32_t window, std::uint32_t max_packet) {
  return Writer(kMsgChannelOpenConfirmation).u32(recipient).u32(sender).u32(window).u32(max_packet).take();
}
// A 9-byte header (message number, u32 recipient, u32 string length) followed by n bytes.
Bytes data(std::uint32_t recipient, std::size_t n) {
  return Writer(kMsgChannelData).u32(recipient).string(Bytes(n, 'x')).take();
}
// The server offers a 1<<20 window and a 32768 maximum packet; x11 adds an originator, and
// forwarded-tcpip adds the connected address and port before its originator.
Bytes server_open(std::string_view type, std::uint32_t sender, std::string_view address = "", std::uint32_t port = 0) {
  Writer w(kMsgChannelOpen);
  w.string(type).u32(sender).u32(1 << 20).u32(32768);
  if (type == "x11") w.string("10.0.0.1").u32(5000);
  if (type == "forwarded-tcpip") w.string(address).u32(port).string("10.0.0.2").u32(6000);
  return w.take();
}

struct Fixture {
  test::RecordingSink sink;
  // The third argument caps our outgoing data messages at 32768 bytes, even when the server allows
  // larger ones.
  ConnectionEngine engine{sink, kWindow, 32768};
  Fixture() { engine.set_authenticated(); }
  // An open channel: ours `id`, the server's 100 + id.
  ChannelId open(std::uint32_t window = 1 << 20, std::uint32_t max_packet = 32768) {
    const ChannelId id = engine.open_channel("session", {});
    // The server's id is 100 + id, which is what WINDOW_ADJUST must be addressed to.
    engine.on_message(confirmation(id, 100 + id, window, max_packet));
    // Cleared so a test sees only the messages that follow the open.
    sink.sent.clear();
    return id;
  }
  // The reason code of the last OPEN_FAILURE sent, or -1.
  int refused_with() {
    for (auto it = sink.sent.rbegin(); it != sink.sent.rend(); ++it) {
      // Byte 8 is the low byte of the u32 reason: 1 byte of message number, 4 of recipient, then 3
      // high bytes of reason.
      if ((*it)[0] == kMsgChannelOpenFailure) return (*it)[8];
      if ((*it)[0] == kMsgChannelOpenConfirmation) return 0;
    }
    return -1;
  }
};

TEST(ConnectionEngine, OpenConfirmFailAndIds) {
  Fixture f;
  const ChannelId a = f.engine.open_channel("session", {});
  const ChannelId b = f.engine.open_channel("direct-tcpip", Bytes{1, 2});
  EXPECT_EQ(a, 0u);
  EXPECT_EQ(b, 1u);
  // take_numbers returns the message numbers sent and empties sink.sent.
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgChannelOpen, kMsgChannelOpen}));
  auto ok = f.engine.on_message(confirmation(a, 7, 500, 100000));
  ASSERT_TRUE(std::holds_alternative<delivery::OpenConfirmed>(ok));
  EXPECT_EQ(std::get<delivery::OpenConfirmed>(ok).window, 500u);
  // Recipient b, reason 2, then a description and a language string.
  auto refused = f.engine.on_message(Writer(kMsgChannelOpenFailure).u32(b).u32(2).string("no").string("").take());
  ASSERT_TRUE(std::holds_alternative<delivery::OpenFailed>(refused));
  EXPECT_EQ(std::get<delivery::OpenFailed>(refused).reason, 2u);
  EXPECT_FALSE(f.engine.has_channel(b));
  // Ids keep counting up (a refused one is not handed out again at once).
  EXPECT_EQ(f.engine.open_channel("session", {}), 2u);

  Fixture fresh;
  // A fresh fixture is used only for its sink; this engine was never marked authenticated, so
  // opening throws before anything is sent.
  ConnectionEngine unauthenticated(fresh.sink, kWindow, 32768);
  try {
    unauthenticated.open_channel("session", {});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::NotAuthenticated);
  }
  EXPECT_TRUE(fresh.sink.sent.empty());
}

TEST(ConnectionEngine, DataFollowsTheWindowThePacketSizeAndOurCap) {
  struct Case {
    std::uint32_t window;
    std::uint32_t max_packet;
    std::size_t size;
    std::vector<std::size_t> messages;  // then 0: the window is used up
  };
  // Case 1: the 32768 cap beats the server's 40000, so 32768 + 32768 + 4464 = 70000. Case 2: the
  // server's 4096 limit gives 4096 + 4096 + 808 = 9000. Case 3: a 5000 window takes 5000 and
  // leaves 4000. Case 4: a window of 0 sends nothing.
  const std::vector<Case> cases = {
      {1 << 20, 40000, 70000, {32768, 32768, 4464}},
      {1 << 20, 4096, 9000, {4096, 4096, 808}},
      {5000, 32768, 9000, {5000}},
      {0, 32768, 10, {}},
  };
  for (const auto& c : cases) {
    Fixture f;
    const ChannelId id = f.open(c.window, c.max_packet);
    Bytes bytes(c.size, 'd');
    std::span<const std::uint8_t> left(bytes);
    for (std::size_t expected : c.messages) {
      // Each call sends at most one message and returns how many bytes it took, so the caller
      // advances the span and calls again.
      auto n = f.engine.data(id, left);
      ASSERT_TRUE(n);
      EXPECT_EQ(*n, expected);
      left = left.subspan(*n);
    }
    if (!left.empty()) {
      // A used-up window yields 0, which is distinct from the nullopt returned after our EOF.
      EXPECT_EQ(f.engine.data(id, left), std::optional<std::size_t>(0));
    }
    // Each message: number, recipient, length, bytes.
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(f.sink.sent[i][0], kMsgChannelData);
      // The 9 header bytes plus the payload that was taken.
      EXPECT_EQ(f.sink.sent[i].size(), 9 + c.messages[i]);
    }
    // The window grows with WINDOW_ADJUST.
    auto grown = f.engine.on_message(Writer(kMsgChannelWindowAdjust).u32(id).u32(10).take());
    EXPECT_TRUE(std::holds_alternative<delivery::WindowGrown>(grown));
  }
}

TEST(ConnectionEngine, EofAndCloseRules) {
  Fixture f;
  const ChannelId id = f.open();
  // The first eof sends EOF and returns true; a repeat returns false and sends nothing.
  EXPECT_TRUE(f.engine.eof(id));
  EXPECT_FALSE(f.engine.eof(id)) << "one EOF only";
  EXPECT_EQ(f.engine.data(id, Bytes{1}), std::nullopt) << "no data after our EOF";
  // A request with want_reply false may still be sent after our EOF, but not after our CLOSE.
  EXPECT_TRUE(f.engine.channel_request(id, "exit?", false, {})) << "requests still go";
  EXPECT_TRUE(f.engine.close(id));
  EXPECT_FALSE(f.engine.close(id));
  EXPECT_FALSE(f.engine.channel_request(id, "shell", true, {})) << "nothing after our CLOSE";
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgChannelEof, kMsgChannelRequest, kMsgChannelClose}));
  // The server's CLOSE after ours: the channel leaves, no second CLOSE.
  auto closed = f.engine.on_message(Writer(kMsgChannelClose).u32(id).take());
  EXPECT_TRUE(std::holds_alternative<delivery::Closed>(closed));
  EXPECT_TRUE(f.sink.sent.empty());
  EXPECT_FALSE(f.engine.has_channel(id));
  // Its server CLOSE first: we answer with ours.
  const ChannelId other = f.open();
  // The server closed first, so the engine answers with its own CLOSE.
  f.engine.on_message(Writer(kMsgChannelClose).u32(other).take());
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgChannelClose}));
  // Messages for a channel we no longer track are dropped.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.engine.on_message(data(other, 5))));
}

// What follows the server's EOF on a channel is dropped, up to its CLOSE.
TEST(ConnectionEngine, TheServersEofEndsItsData) {
  Fixture f;
  const ChannelId id = f.open();
  const Bytes eof = Writer(kMsgChannelEof).u32(id).take();
  // Extended data with type code 1 is stopped by the server's EOF just as plain data is.
  const Bytes stderr_data = Writer(kMsgChannelExtendedData).u32(id).u32(1).string(Bytes(3, 'e')).take();
  EXPECT_TRUE(std::holds_alternative<delivery::Data>(f.engine.on_message(data(id, 3))));
  EXPECT_TRUE(std::holds_alternative<delivery::Data>(f.engine.on_message(stderr_data)));
  EXPECT_TRUE(std::holds_alternative<delivery::Eof>(f.engine.on_message(eof)));
  // Data, extended data and a repeated EOF after the server's EOF all come back as monostate, and
  // none of them makes the engine send anything.
  for (const Bytes& after : {data(id, 3), stderr_data, eof}) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(f.engine.on_message(after))) << int(after[0]);
  }
  EXPECT_TRUE(f.sink.sent.empty());
  // CLOSE is still delivered after the server's EOF.
  EXPECT_TRUE(std::holds_alternative<delivery::Closed>(f.engine.on_message(Writer(kMsgChannelClose).u32(id).take())));
}

// An UNIMPLEMENTED names one of our requests that wait for an answer: that request is
// refused, wherever it stands among the others; later answers go to the ones after it.
TEST(ConnectionEngine, UnimplementedIsTheRefusalOfTheRequestItNames) {
  Fixture f;
  // The last entry of sink.waiting, taken as the handle for the request just sent.
  auto last = [&] { return *f.sink.waiting.rbegin(); };
  const ChannelId ch = f.open();
  f.engine.channel_request(ch, "exec", true, {});
  const auto exec = last();
  f.engine.channel_request(ch, "env", true, {});
  // With want_reply false this request waits for nothing, which is why the count below is 6 and
  // not 7.
  f.engine.channel_request(ch, "ignored", false, {});
  f.engine.tcpip_forward(1, "127.0.0.1", 0);
  f.engine.keepalive();
  const auto keepalive = last();
  f.engine.cancel_tcpip_forward(2, "127.0.0.1", 9);
  const auto cancel = last();
  const ChannelId opening = f.engine.open_channel("session", {});
  const auto open = last();
  // The six are exec, env, the forward, the keepalive, the cancel and the channel open.
  EXPECT_EQ(f.sink.waiting.size(), 6u);

  // A keepalive refused so counts as answered; the forward before it keeps its place.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.engine.on_unimplemented(keepalive)));
  auto forward = f.engine.on_message(Writer(kMsgRequestSuccess).u32(40001).take());
  ASSERT_TRUE(std::holds_alternative<delivery::GlobalReply>(forward));
  EXPECT_EQ(std::get<delivery::GlobalReply>(forward).ticket, 1u);
  // A refused cancel is reported as a failed GlobalReply carrying the 2 given to
  // cancel_tcpip_forward.
  auto cancelled = f.engine.on_unimplemented(cancel);
  ASSERT_TRUE(std::holds_alternative<delivery::GlobalReply>(cancelled));
  EXPECT_EQ(std::get<delivery::GlobalReply>(cancelled).ticket, 2u);
  EXPECT_FALSE(std::get<delivery::GlobalReply>(cancelled).success);

  // A refused channel open fails with reason 3, and the channel is dropped.
  auto refused = f.engine.on_unimplemented(open);
  ASSERT_TRUE(std::holds_alternative<delivery::OpenFailed>(refused));
  EXPECT_EQ(std::get<delivery::OpenFailed>(refused).id, opening);
  EXPECT_EQ(std::get<delivery::OpenFailed>(refused).reason, 3u);
  EXPECT_FALSE(f.engine.has_channel(opening));

  // A refused exec is reported as a Notice holding msg::Failure; it then leaves the queue, so
  // naming it again yields monostate.
  auto failed = f.engine.on_unimplemented(exec);
  ASSERT_TRUE(std::holds_alternative<delivery::Notice>(failed));
  EXPECT_TRUE(std::holds_alternative<msg::Failure>(std::get<delivery::Notice>(failed).message));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.engine.on_unimplemented(exec))) << "once";
  // With exec gone, this CHANNEL_SUCCESS belongs to env, the last request still waiting.
  f.engine.on_message(Writer(kMsgChannelSuccess).u32(ch).take());  // answers "env"
  EXPECT_TRUE(f.sink.waiting.empty());

  // A channel that closes takes its unanswered requests with it.
  f.engine.channel_request(ch, "shell", true, {});
  // The server's CLOSE drops the pending shell request from sink.waiting.
  f.engine.on_message(Writer(kMsgChannelClose).u32(ch).take());
  EXPECT_TRUE(f.sink.waiting.empty());
}

TEST(ConnectionEngine, OurWindowReopensOnceHalfIsConsumed) {
  Fixture f;
  const ChannelId id = f.open();
  // 400 bytes arrive inside the 1000-byte window and are delivered whole.
  auto d = f.engine.on_message(data(id, 400));
  ASSERT_TRUE(std::holds_alternative<delivery::Data>(d));
  EXPECT_EQ(std::get<delivery::Data>(d).data.size(), 400u);
  // The window is reduced by what the caller reports consumed: 1000 - 400 = 600 is still at least
  // half of 1000, so no adjust is sent.
  f.engine.consumed(id, 400);
  EXPECT_TRUE(f.sink.sent.empty());
  f.engine.consumed(id, 200);  // 400 left: below half
  ASSERT_EQ(f.sink.sent.size(), 1u);
  // 600 - 200 = 400 falls below 500, so a WINDOW_ADJUST of 600 to the server's id brings the
  // window back to 1000.
  EXPECT_EQ(f.sink.sent[0], Writer(kMsgChannelWindowAdjust).u32(100 + id).u32(600).take());
}

TEST(ConnectionEngine, RequestsAndRepliesOnAChannel) {
  Fixture f;
  const ChannelId id = f.open();
  auto status =
      f.engine.on_message(Writer(kMsgChannelRequest).u32(id).string("exit-status").boolean(false).u32(3).take());
  ASSERT_TRUE(std::holds_alternative<delivery::Notice>(status));
  EXPECT_TRUE(std::holds_alternative<msg::ExitStatus>(std::get<delivery::Notice>(status).message));
  // An unknown request that wants a reply gets CHANNEL_FAILURE.
  f.engine.on_message(Writer(kMsgChannelRequest).u32(id).string("keepalive@openssh.com").boolean(true).take());
  // The engine itself answers an unknown request that wants a reply, with CHANNEL_FAILURE.
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgChannelFailure}));
  EXPECT_TRUE(std::holds_alternative<delivery::Notice>(f.engine.on_message(Writer(kMsgChannelSuccess).u32(id).take())));
}

TEST(ConnectionEngine, GlobalRequestsAreAnsweredInOrderAndKeepalivesAreTaken) {
  Fixture f;
  // A global request with want_reply false gets no answer; an unknown one that wants a reply gets
  // REQUEST_FAILURE.
  f.engine.on_message(Writer(kMsgGlobalRequest).string("hostkeys-00@openssh.com").boolean(false).take());
  EXPECT_TRUE(f.sink.sent.empty());
  f.engine.on_message(Writer(kMsgGlobalRequest).string("x").boolean(true).take());
  EXPECT_EQ(f.sink.take_numbers(), (std::vector<int>{kMsgRequestFailure}));

  f.engine.tcpip_forward(1, "127.0.0.1", 0);
  f.engine.keepalive();
  f.engine.cancel_tcpip_forward(2, "127.0.0.1", 9);
  // Replies are matched in the order the requests were sent: the forward (1), the keepalive, the
  // cancel (2). The forward's success carries 4 bytes, a u32 port.
  auto first = f.engine.on_message(Writer(kMsgRequestSuccess).u32(40001).take());
  ASSERT_TRUE(std::holds_alternative<delivery::GlobalReply>(first));
  EXPECT_EQ(std::get<delivery::GlobalReply>(first).ticket, 1u);
  EXPECT_EQ(std::get<delivery::GlobalReply>(first).data.size(), 4u);
  // The keepalive's success is consumed without a delivery.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f.engine.on_message(Bytes{kMsgRequestSuccess})));
  auto third = f.engine.on_message(Bytes{kMsgRequestFailure});
  EXPECT_FALSE(std::get<delivery::GlobalReply>(third).success);
  EXPECT_EQ(std::get<delivery::GlobalReply>(third).ticket, 2u);
  try {
    f.engine.on_message(Bytes{kMsgRequestSuccess});
    ADD_FAILURE() << "a reply with nothing pending";
  } catch (const Error& e) {
    // A reply with nothing pending throws, and the rendering names the message number.
    EXPECT_EQ(e.debug(), "UnexpectedMessage(81)");
  }
}

// Channels the server opens are taken only when asked for.
TEST(ConnectionEngine, ServerOpenedChannelsNeedWhatAskedForThem) {
  struct Case {
    const char* what;
    void (*setup)(Fixture&);
    Bytes open;
    // This is the reason code read back by refused_with, so the cases using 3 check only the code
    // sent.
    int reason;  // 0: confirmed
  };
  auto none = [](Fixture&) {};
  // Each of these requests, sent on an open channel, permits the matching server-opened channel
  // type.
  auto x11_asked = [](Fixture& f) { f.engine.channel_request(f.open(), "x11-req", false, {}); };
  auto agent_asked = [](Fixture& f) { f.engine.channel_request(f.open(), "auth-agent-req@openssh.com", false, {}); };
  // A bare success registers the forward on the port that was requested.
  auto forward_8022 = [](Fixture& f) {
    f.engine.tcpip_forward(1, "localhost", 8022);
    f.engine.on_message(Bytes{kMsgRequestSuccess});
  };
  // Port 0 asks the server to choose; the success carries 40123, and only that port matches
  // afterwards.
  auto forward_any = [](Fixture& f) {
    f.engine.tcpip_forward(1, "localhost", 0);
    f.engine.on_message(Writer(kMsgRequestSuccess).u32(40123).take());
  };
  // A successful cancel removes the forward again.
  auto forward_cancelled = [](Fixture& f) {
    f.engine.tcpip_forward(1, "localhost", 8022);
    f.engine.on_message(Bytes{kMsgRequestSuccess});
    f.engine.cancel_tcpip_forward(2, "localhost", 8022);
    f.engine.on_message(Bytes{kMsgRequestSuccess});
  };
  // A refused forward is never registered.
  auto forward_refused = [](Fixture& f) {
    f.engine.tcpip_forward(1, "localhost", 8022);
    f.engine.on_message(Bytes{kMsgRequestFailure});
  };
  const std::vector<Case> cases = {
      {"x11 not asked", none, server_open("x11", 5), 1},
      {"x11 asked", x11_asked, server_open("x11", 5), 0},
      {"agent not asked", none, server_open("auth-agent@openssh.com", 5), 1},
      {"agent asked", agent_asked, server_open("auth-agent@openssh.com", 5), 0},
      {"forward unknown", none, server_open("forwarded-tcpip", 5, "localhost", 8022), 1},
      {"forward known", forward_8022, server_open("forwarded-tcpip", 5, "localhost", 8022), 0},
      {"forward other port", forward_8022, server_open("forwarded-tcpip", 5, "localhost", 8023), 1},
      {"forward other address", forward_8022, server_open("forwarded-tcpip", 5, "0.0.0.0", 8022), 1},
      {"port 0 by its bound port", forward_any, server_open("forwarded-tcpip", 5, "localhost", 40123), 0},
      {"port 0 is not a wildcard", forward_any, server_open("forwarded-tcpip", 5, "localhost", 0), 1},
      {"cancelled forward", forward_cancelled, server_open("forwarded-tcpip", 5, "localhost", 8022), 1},
      {"refused forward", forward_refused, server_open("forwarded-tcpip", 5, "localhost", 8022), 1},
      {"unknown type", none, server_open("session", 5), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    c.setup(f);
    // Setup's own messages are cleared, so refused_with sees only the reply to the open.
    f.sink.sent.clear();
    auto d = f.engine.on_message(c.open);
    EXPECT_EQ(f.refused_with(), c.reason);
    if (c.reason == 0) {
      ASSERT_TRUE(std::holds_alternative<delivery::ServerOpened>(d));
      EXPECT_TRUE(f.engine.has_channel(std::get<delivery::ServerOpened>(d).id));
    } else if (c.reason == 1) {
      EXPECT_TRUE(std::holds_alternative<delivery::Refused>(d));
    }
  }
  // Before authentication nothing is taken.
  test::RecordingSink sink;
  ConnectionEngine early(sink, kWindow, 32768);
  // An engine that was never authenticated refuses even an x11 open, with exactly one
  // OPEN_FAILURE.
  early.on_message(server_open("x11", 5));
  ASSERT_EQ(sink.sent.size(), 1u);
  EXPECT_EQ(sink.sent[0][0], kMsgChannelOpenFailure);
}

TEST(ConnectionEngine, ProtocolViolations) {
  struct Case {
    const char* what;
    Bytes message;
    const char* error;
  };
  // The fixture has channel 0 open and channel 1 unconfirmed. The last case declares a 9-byte
  // string but carries no bytes.
  const std::vector<Case> cases = {
      {"second confirmation", confirmation(0, 1, 1, 1), "Protocol(\"second confirmation for a channel\")"},
      {"failure for an open channel", Writer(kMsgChannelOpenFailure).u32(0).u32(2).string("").string("").take(),
       "Protocol(\"open failure for an open channel\")"},
      {"data before the confirmation", data(1, 3), "Protocol(\"message for a channel not yet open\")"},
      {"short data", {kMsgChannelData, 0, 0, 0, 0, 0, 0, 0, 9}, "MalformedMessage(94)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    // Id 0, because the fixture starts with no channels.
    f.open();                              // 0: open
    f.engine.open_channel("session", {});  // 1: not yet confirmed
    try {
      f.engine.on_message(c.message);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), c.error);
    }
  }
}

}  // namespace
}  // namespace kv::ssh
