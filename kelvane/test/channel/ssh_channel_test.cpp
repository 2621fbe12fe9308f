/*
 * Tests the channel calls made on an activated channel, over FakeSession. activate_channel takes
 * the channel out of a new-channel slot once. After that, request_pty, request_shell, send_data,
 * send_eof, close_channel and the rest become ChannelCommands, which the test reads in order with
 * next_channel_command and decodes. Each test opens a channel with a chosen window and maximum
 * packet size, wraps it with make_new_channel and activates it. It then runs the calls on runtime
 * threads through test::spawn and compares both the "<status>: <reason>" outcome text and the wire
 * messages. The tests also cover staging of data, the queue being drained while a write waits, the
 * order between calls, and behaviour after the session ends or the server closes.
 */
#include "kelvane/channel/ssh_channel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <numeric>
#include <vector>

#include "fake_session.hpp"
#include "kelvane/frame/addon_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kelvane::channel {
namespace {

using test::ChannelCommand;
using test::ChannelEnd;
using test::eventually;
using test::FakeSession;
using Writer = kv::wire::Writer;

using namespace std::chrono_literals;

// "<code>: <message>" as JavaScript would see the outcome, or "resolved".
template <typename T>
std::string outcome(std::future<T> f) {
  // get() rethrows whatever the coroutine threw; error_from_exception turns any exception into the
  // NodeError that JavaScript would receive.
  try {
    f.get();
    return "resolved";
  } catch (...) {
    const NodeError e = error_from_exception(std::current_exception());
    return std::string(status_name(e.status())) + ": " + e.reason();
  }
}

// Runs activate_channel on the runtime and blocks until it finishes; a failed activation is
// rethrown here.
SshChannelValue activate(kv::rt::Runtime& rt, const NewSshChannelValue& slot) {
  return test::run(rt, [slot]() { return activate_channel(slot); });
}

// FakeCore writes a CHANNEL_DATA tail as one length-prefixed string, so reading one bytes field
// recovers the payload.
std::vector<std::uint8_t> data_of(const ChannelCommand& c) {
  kv::wire::Reader r(c.tail);
  auto bytes = r.bytes();
  return {bytes.begin(), bytes.end()};
}

TEST(SshChannel, ActivateTakesTheChannelOnceAndItsQueueDiscards) {
  kv::rt::Runtime rt(4);
  FakeSession session(rt);
  ChannelEnd end;
  auto slot = make_new_channel(session.open(9, end));
  // Two activations race on a four-thread runtime for the same slot.
  auto a = test::spawn(rt, [slot]() { return activate_channel(slot); });
  auto b = test::spawn(rt, [slot]() { return activate_channel(slot); });
  std::vector<std::string> outcomes;
  SshChannelValue channel;
  for (auto* f : {&a, &b}) {
    try {
      channel = f->get();
      outcomes.push_back("resolved");
    } catch (...) {
      const NodeError e = error_from_exception(std::current_exception());
      outcomes.push_back(std::string(status_name(e.status())) + ": " + e.reason());
    }
  }
  // Which call wins is not fixed, so the outcomes are sorted first. "GenericFailure..." sorts
  // before "resolved" because 'G' comes before 'r'.
  std::sort(outcomes.begin(), outcomes.end());
  EXPECT_EQ(outcomes, (std::vector<std::string>{"GenericFailure: Channel is already consumed", "resolved"}));
  ASSERT_TRUE(channel);
  // The slot stays empty for every later consumer.
  EXPECT_EQ(
      outcome(test::spawn(
          rt, [slot]() -> asio::awaitable<kv::ssh::ChannelId> { co_return (co_await take_channel(*slot)).id(); })),
      "GenericFailure: Channel is already consumed");

  // channel_id only reads the id; the idle check below shows that it sends nothing.
  EXPECT_EQ(test::run(rt, [channel]() { return channel_id(channel); }), 9u);
  // An activated channel's queue drops what arrives: it never fills up.
  auto flood = test::spawn(rt, [&end]() -> asio::awaitable<void> {
    for (int i = 0; i < 3000; ++i) {
      kv::ssh::ChannelMsg m = kv::ssh::msg::ExtendedData{1, {0x41}};
      co_await end.deliver(std::move(m));
    }
  });
  EXPECT_EQ(flood.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(session.idle()) << "activation and id send nothing";
}

TEST(SshChannel, RequestsEofAndCloseOnTheWire) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  auto channel = activate(rt, make_new_channel(session.open(5, end)));

  const std::vector<std::uint8_t> no_modes = {0};  // TTY_OP_END alone
  struct Case {
    const char* what;
    std::function<asio::awaitable<void>()> call;
    std::uint8_t message;
    const char* name;
    bool want_reply;
    std::vector<std::uint8_t> fields;
  };
  // Each case gives the call, the expected message number, the request name and want-reply flag,
  // and the fields encoded with the same Writer. Only shell and exec ask for a reply. EOF and
  // CLOSE have no name (null) because they carry no tail.
  const std::vector<Case> cases = {
      {"pty", [&] { return request_pty(channel, "xterm-256color", 80, 24, 0, 0); }, kv::ssh::kMsgChannelRequest,
       "pty-req", false, Writer().string("xterm-256color").u32(80).u32(24).u32(0).u32(0).string(no_modes).take()},
      {"shell", [&] { return request_shell(channel); }, kv::ssh::kMsgChannelRequest, "shell", true, {}},
      {"exec", [&] { return request_exec(channel, "echo \xc3\xa9t\xc3\xa9"); }, kv::ssh::kMsgChannelRequest, "exec",
       true, Writer().string("echo \xc3\xa9t\xc3\xa9").take()},
      {"x11", [&] { return request_x11_forwarding(channel, true, "MIT-MAGIC-COOKIE-1", "0a1b2c", 3); },
       kv::ssh::kMsgChannelRequest, "x11-req", false,
       Writer().boolean(true).string("MIT-MAGIC-COOKIE-1").string("0a1b2c").u32(3).take()},
      {"agent",
       [&] { return request_agent_forwarding(channel); },
       kv::ssh::kMsgChannelRequest,
       "auth-agent-req@openssh.com",
       false,
       {}},
      {"window", [&] { return window_change(channel, 100, 40, 640, 480); }, kv::ssh::kMsgChannelRequest,
       "window-change", false, Writer().u32(100).u32(40).u32(640).u32(480).take()},
      {"eof", [&] { return send_eof(channel); }, kv::ssh::kMsgChannelEof, nullptr, false, {}},
      {"close", [&] { return close_channel(channel); }, kv::ssh::kMsgChannelClose, nullptr, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call resolves before its command is read, so the commands arrive in the same order as
    // the cases.
    EXPECT_EQ(outcome(test::spawn(rt, c.call)), "resolved");
    const ChannelCommand sent = session.next_channel_command();
    EXPECT_EQ(sent.id, 5u);
    EXPECT_EQ(sent.message, c.message);
    if (c.name) {
      auto request = test::as_request(sent);
      ASSERT_TRUE(request);
      EXPECT_EQ(request->name, c.name);
      EXPECT_EQ(request->want_reply, c.want_reply);
      EXPECT_EQ(request->fields, c.fields);
    } else {
      EXPECT_TRUE(sent.tail.empty());
    }
  }
  // No case sent more than one command.
  EXPECT_TRUE(session.idle());
}

TEST(SshChannel, DataGoesOutInStagingStepsWithinThePacketSize) {
  kv::rt::Runtime rt(2);
  struct Case {
    std::size_t size;
    std::uint32_t max_packet;
    std::vector<std::size_t> messages;
  };
  // Data goes out in staging steps of 8192 bytes, and each step is cut further to the maximum
  // packet size. For 20000 bytes at 32768 this gives 8192, 8192, then 20000-16384=3616. At 4096
  // each step splits into two 4096-byte packets, then 3616 follows. Zero bytes sends nothing.
  const std::vector<Case> cases = {
      {20000, 32768, {8192, 8192, 3616}},
      {20000, 4096, {4096, 4096, 4096, 4096, 3616}},
      {8192, 32768, {8192}},
      {1, 32768, {1}},
      {0, 32768, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    FakeSession session(rt);
    ChannelEnd end;
    // A 1 MiB window is larger than any case, so only the step and the packet size shape the
    // messages.
    auto channel = activate(rt, make_new_channel(session.open(1, end, 1u << 20, c.max_packet)));
    std::vector<std::uint8_t> bytes(c.size);
    // iota on bytes wraps every 256 values, so a lost or reordered chunk shows up in the
    // comparison below.
    std::iota(bytes.begin(), bytes.end(), 0);
    EXPECT_EQ(outcome(test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain(bytes)); })), "resolved");
    std::vector<std::uint8_t> received;
    for (std::size_t expected : c.messages) {
      const ChannelCommand sent = session.next_channel_command();
      ASSERT_EQ(sent.message, kv::ssh::kMsgChannelData);
      const auto data = data_of(sent);
      EXPECT_EQ(data.size(), expected);
      received.insert(received.end(), data.begin(), data.end());
    }
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(session.idle());
  }
}

// The write waits for window space while the server keeps sending on the same channel:
// the queue keeps dropping meanwhile, so the session could still read the window
// adjustment.
TEST(SshChannel, AWriteWaitingForWindowNeverStallsTheQueue) {
  kv::rt::Runtime rt(4);
  FakeSession session(rt);
  ChannelEnd end;
  // The window is 1000 bytes against a 20000-byte write, so the write runs out of window after its
  // first message.
  auto channel = activate(rt, make_new_channel(session.open(3, end, 1000)));
  std::vector<std::uint8_t> bytes(20000, 0x5a);
  auto write = test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain(bytes)); });
  // The first message takes the whole window, leaving 0; the write then waits to be woken.
  EXPECT_EQ(data_of(session.next_channel_command()).size(), 1000u);

  // 1000 deliveries into a queue of 100 can only complete if the queue is emptied while the write
  // is still waiting.
  auto flood = test::spawn(rt, [&end]() -> asio::awaitable<void> {
    for (int i = 0; i < 1000; ++i) {
      kv::ssh::ChannelMsg m = kv::ssh::msg::Data{{0x42}};
      co_await end.deliver(std::move(m));
    }
  });
  EXPECT_EQ(flood.wait_for(10s), std::future_status::ready) << "the session would be stuck on a full queue";
  // The window is still 0, so the write has not finished.
  EXPECT_EQ(write.wait_for(50ms), std::future_status::timeout);

  // grow_window adds 1 MiB and wakes the endpoint, so the write resumes.
  end.grow_window(1u << 20);
  EXPECT_EQ(outcome(std::move(write)), "resolved");
  std::size_t rest = 0;
  // 19000 is 20000 minus the first 1000 bytes. The chunk sizes are not checked, only that they add
  // up exactly.
  while (rest < 19000) {
    const ChannelCommand sent = session.next_channel_command();
    ASSERT_EQ(sent.message, kv::ssh::kMsgChannelData);
    rest += data_of(sent).size();
  }
  EXPECT_EQ(rest, 19000u);
}

// Calls on one channel never interleave: an EOF asked for while a write waits for
// window space goes out after the write's last byte.
TEST(SshChannel, CallsRunOneAfterTheOther) {
  kv::rt::Runtime rt(4);
  FakeSession session(rt);
  ChannelEnd end;
  // A 100-byte window makes a 1000-byte write stall after its first message.
  auto channel = activate(rt, make_new_channel(session.open(3, end, 100)));
  std::vector<std::uint8_t> bytes(1000, 1);
  auto write = test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain(bytes)); });
  EXPECT_EQ(data_of(session.next_channel_command()).size(), 100u);
  auto eof = test::spawn(rt, [&] { return send_eof(channel); });
  // While the write waits, the EOF stays unsent for at least 100ms.
  EXPECT_TRUE(session.idle(100));
  // 900 bytes is exactly what the write still needs, so it can finish and the EOF can follow.
  end.grow_window(900);
  EXPECT_EQ(outcome(std::move(write)), "resolved");
  EXPECT_EQ(outcome(std::move(eof)), "resolved");
  std::size_t sent = 100;
  ChannelCommand c;
  while ((c = session.next_channel_command()).message == kv::ssh::kMsgChannelData) sent += data_of(c).size();
  EXPECT_EQ(sent, 1000u);
  EXPECT_EQ(c.message, kv::ssh::kMsgChannelEof);
}

TEST(SshChannel, AfterTheSessionEnded) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  // A zero window means the write cannot send even one byte.
  auto channel = activate(rt, make_new_channel(session.open(6, end, 0)));
  // A write waiting on an empty window fails when the session ends; it does not hang.
  std::vector<std::uint8_t> bytes(10, 1);
  auto stuck = test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain(bytes)); });
  EXPECT_EQ(stuck.wait_for(50ms), std::future_status::timeout);
  // end() marks the core ended and wakes every endpoint; the waiting write then finds the session
  // ended and throws.
  session.end();
  EXPECT_EQ(outcome(std::move(stuck)), "GenericFailure: Failed to send data to channel");

  // Requests, EOF and CLOSE report the bare SendError, while data reports its own reason.
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return request_shell(channel); })), "GenericFailure: SendError");
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return request_exec(channel, "true"); })), "GenericFailure: SendError");
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return window_change(channel, 1, 2, 3, 4); })), "GenericFailure: SendError");
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return send_eof(channel); })), "GenericFailure: SendError");
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return close_channel(channel); })), "GenericFailure: SendError");
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain(bytes)); })),
            "GenericFailure: Failed to send data to channel");
  // Empty data sends nothing, so it cannot fail.
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain()); })), "resolved");
  // The id stays readable after the session has ended.
  EXPECT_EQ(test::run(rt, [&] { return channel_id(channel); }), 6u);
}

// Requests after the server closed the channel still go to the session (which drops
// them); data has nowhere to go and fails.
TEST(SshChannel, AfterTheServerClosedTheChannel) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  auto channel = activate(rt, make_new_channel(session.open(8, end)));
  // server_close queues a Close, ends the queue and marks the window closed.
  end.server_close();
  // FakeCore's channel_request only checks whether the session ended, not whether the channel
  // closed, so the request still reaches the session.
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return request_shell(channel); })), "resolved");
  EXPECT_EQ(session.next_channel_command().id, 8u);
  std::vector<std::uint8_t> bytes(10, 1);
  // The window is marked closed, so the data path throws at once.
  EXPECT_EQ(outcome(test::spawn(rt, [&] { return send_data(channel, kv::rt::BlockChain(bytes)); })),
            "GenericFailure: Failed to send data to channel");
  EXPECT_EQ(test::run(rt, [&] { return channel_id(channel); }), 8u);
}

TEST(SshChannel, ReleasedWhileIdleDropsTheChannelAndSendsNothing) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  auto channel = activate(rt, make_new_channel(session.open(2, end)));
  EXPECT_EQ(test::run(rt, [&] { return channel_id(channel); }), 2u);
  // Dropping the last handle of an idle channel destroys the channel.
  channel.reset();
  // Once the channel's receiver is gone, the endpoint's queue reports closed.
  EXPECT_TRUE(eventually([&] { return end.is_closed(); }));
  // No CLOSE or EOF is sent for a dropped channel.
  EXPECT_TRUE(session.idle());
}

}  // namespace
}  // namespace kelvane::channel
