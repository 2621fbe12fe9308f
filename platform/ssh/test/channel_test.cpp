#include "ssh/channel.hpp"

#include <gtest/gtest.h>

#include "ssh/channel_stream.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/test/support/harness.hpp"

namespace kv::ssh::test {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ChannelData, MessagesAreSplitByWindowAndMaximumPacket) {
  // 20000 bytes fed from an 8192-byte staging buffer: 8192, 8192, 3616.
  std::vector<std::uint32_t> sizes;
  std::size_t left = 20000;
  while (left > 0) {
    std::size_t staged = std::min<std::size_t>(left, 8192);
    left -= staged;
    while (staged > 0) {
      const auto n = next_data_chunk(staged, 2'097'152, 32768);
      sizes.push_back(n);
      staged -= n;
    }
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{8192, 8192, 3616}));
  EXPECT_EQ(next_data_chunk(100000, 5000, 32768), 5000u);
  EXPECT_EQ(next_data_chunk(100000, 2'000'000, 16384), 16384u);
  EXPECT_EQ(next_data_chunk(10, 0, 16384), 0u);
}

struct Session {
  Sshd sshd;
  rt::Runtime rt{2};
  std::shared_ptr<RecordingHandler> handler = std::make_shared<RecordingHandler>();

  template <typename F>
  void run_logged_in(F body, const std::shared_ptr<Config>& config = std::make_shared<Config>()) {
    run(rt, [&]() -> asio::awaitable<void> {
      Handle handle = co_await connect(sshd.port(), config, handler);
      auto login = co_await handle.authenticate_password(kUser, kPassword);
      CO_ASSERT_TRUE(login.success);
      co_await body(handle);
    });
  }
};

TEST(ChannelData, LargeTransfersBothWaysRespectTheWindow) {
  Session s;
  // More than the server's window in both directions, so both sides must adjust.
  std::string big(5 * 1024 * 1024 + 123, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7) % 26);
  s.handler->hold_data = true;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    Channel ch = co_await h.channel_open_session();
    co_await ch.exec(false, "cat");
    co_await ch.data(bytes_of(big));
    co_await ch.eof();
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out.size(), big.size());
    EXPECT_TRUE(out.out == big);
    EXPECT_EQ(out.exit_status, 0u);
  });
  // The data events saw the same bytes (channel 0 is the first channel).
  EXPECT_TRUE(s.handler->data_of(0) == big);
  // And what they kept, in the blocks the payloads arrived in, was not written over by
  // what came after.
  std::string held;
  std::size_t copies = 0;
  for (const auto& b : s.handler->held[0]) {
    held.append(b.bytes().begin(), b.bytes().end());
    if (!b.block()) ++copies;
  }
  EXPECT_EQ(copies, 0u);
  EXPECT_TRUE(held == big);
}

TEST(ChannelData, EventsFollowTheQueueAndEofPrecedesClose) {
  Session s;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    Channel ch = co_await h.channel_open_session();
    co_await ch.exec(true, "printf out; printf err >&2");
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "out");
    EXPECT_EQ(out.err, "err");
    co_await h.disconnect();
  });
  ASSERT_TRUE(s.handler->wait_disconnected());
  auto events = s.handler->events_copy();
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  EXPECT_LT(at("extended 0 1"), at("close 0"));
  EXPECT_LT(at("eof 0"), at("close 0"));
  EXPECT_NE(at("close 0"), static_cast<long>(events.size()));
}

TEST(ChannelRequests, PtyShellWindowChangeAndSubsystem) {
  Session s;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    Channel ch = co_await h.channel_open_session();
    co_await ch.request_pty(false, "xterm", 80, 24, 0, 0);
    co_await ch.request_shell(true);
    co_await ch.window_change(100, 40, 0, 0);
    co_await ch.data(bytes_of("stty size; echo $TERM; exit\n"));
    auto out = co_await drain(ch);
    EXPECT_NE(out.out.find("40 100"), std::string::npos) << out.out;
    EXPECT_NE(out.out.find("xterm"), std::string::npos) << out.out;

    // A refused request answers on the queue; the sftp subsystem answers success.
    Channel sub = co_await h.channel_open_session();
    co_await sub.request_subsystem(true, "no-such-subsystem");
    auto reply = co_await sub.wait();
    CO_ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(std::holds_alternative<msg::Failure>(*reply));
    Channel sftp = co_await h.channel_open_session();
    co_await sftp.request_subsystem(true, "sftp");
    reply = co_await sftp.wait();
    CO_ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(std::holds_alternative<msg::Success>(*reply));
  });
}

TEST(ChannelRequests, AfterCloseOrSessionEndTheyFail) {
  Session s;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    Channel ch = co_await h.channel_open_session();
    co_await ch.close();
    // The server's CLOSE ends the queue.
    while (co_await ch.wait()) {
    }
    try {
      co_await ch.data(bytes_of("x"));
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "SendError");
    }
    Channel other = co_await h.channel_open_session();
    co_await h.disconnect();
    while (co_await other.wait()) {
    }
    try {
      co_await other.request_shell(true);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "SendError");
    }
  });
}

TEST(ChannelStreamView, ReadsDataWritesDataShutdownSendsEofReleaseSendsClose) {
  Session s;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    Channel ch = co_await h.channel_open_session();
    co_await ch.exec(true, "cat; echo done >&2");
    const ChannelId id = ch.id();
    auto stream = std::move(ch).into_stream();
    const std::string text = "through the stream";
    std::size_t written = 0;
    while (written < text.size()) {
      written += co_await stream->write_some(bytes_of(text).subspan(written));
    }
    co_await stream->shutdown();
    std::string got;
    std::array<std::uint8_t, 7> buf{};
    for (;;) {
      const std::size_t n = co_await stream->read_some(buf);
      if (n == 0) break;
      got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(got, text);
    EXPECT_EQ(co_await stream->read_some(buf), 0u);
    // Extended data is not part of the stream, but the events saw it.
    EXPECT_EQ(s.handler->extended[id], "done\n");

    // Releasing a stream of an open channel closes it.
    Channel idle = co_await h.channel_open_session();
    const ChannelId idle_id = idle.id();
    auto idle_stream = std::move(idle).into_stream();
    idle_stream.reset();
    for (int i = 0; i < 200; ++i) {
      auto ev = s.handler->events_copy();
      if (std::find(ev.begin(), ev.end(), "close " + std::to_string(idle_id)) != ev.end()) break;
      co_await sleep_for(std::chrono::milliseconds(10));
    }
    auto ev = s.handler->events_copy();
    EXPECT_NE(std::find(ev.begin(), ev.end(), "close " + std::to_string(idle_id)), ev.end());
  });
}

// read_all() takes what a read left and what is queued first, then the data straight
// from the session, in order, to the end; extended data stays out of it.
TEST(ChannelStreamView, ReadAllHandsOverEverythingInOrder) {
  std::string expected;
  for (int i = 1; i <= 50000; ++i) expected += std::to_string(i) + "\n";
  Session s;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    Channel ch = co_await h.channel_open_session();
    co_await ch.exec(true, "seq 1 50000; echo done >&2");
    const ChannelId id = ch.id();
    auto stream = std::move(ch).into_stream();
    std::array<std::uint8_t, 3> first{};
    const std::size_t n = co_await stream->read_some(first);
    std::string got(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(n));
    // Some of it comes in meanwhile and waits on the queue.
    co_await sleep_for(std::chrono::milliseconds(20));
    std::size_t calls = 0;
    co_await stream->read_all([&](std::span<const std::uint8_t> bytes) {
      ++calls;
      got.append(bytes.begin(), bytes.end());
    });
    EXPECT_EQ(got, expected);
    EXPECT_GT(calls, 1u);
    EXPECT_EQ(s.handler->extended[id], "done\n");
    // At the end, reads give 0.
    EXPECT_EQ(co_await stream->read_some(first), 0u);
  });
}

TEST(ChannelStreamView, CarriesANestedSession) {
  // A jump host: the second session runs over a direct-tcpip channel of the first.
  Session s;
  auto inner_handler = std::make_shared<RecordingHandler>();
  s.run_logged_in([&](Handle& outer) -> asio::awaitable<void> {
    Channel tunnel = co_await outer.channel_open_direct_tcpip("127.0.0.1", s.sshd.port(), "127.0.0.1", 0);
    const ChannelId tunnel_id = tunnel.id();
    {
      Handle inner = co_await open_session(std::make_shared<Config>(), std::move(tunnel).into_stream(), inner_handler);
      auto login = co_await inner.authenticate_publickey(kUser, user_key("user_ed25519"), std::nullopt);
      CO_ASSERT_TRUE(login.success);
      Channel ch = co_await inner.channel_open_session();
      co_await ch.exec(true, "echo nested");
      auto out = co_await drain(ch);
      EXPECT_EQ(out.out, "nested\n");
      co_await inner.disconnect();
    }
    // The inner session's end releases its stream: the tunnel gets EOF, then CLOSE.
    for (int i = 0; i < 250; ++i) {
      auto ev = s.handler->events_copy();
      if (std::find(ev.begin(), ev.end(), "close " + std::to_string(tunnel_id)) != ev.end()) break;
      co_await sleep_for(std::chrono::milliseconds(20));
    }
    auto ev = s.handler->events_copy();
    EXPECT_NE(std::find(ev.begin(), ev.end(), "close " + std::to_string(tunnel_id)), ev.end());
    // The tunnel's raw bytes went through the outer session's data events too.
    EXPECT_EQ(s.handler->data_of(tunnel_id).rfind("SSH-2.0-", 0), 0u);
  });
  ASSERT_TRUE(inner_handler->wait_disconnected());
  EXPECT_FALSE(inner_handler->end->failed());
}

TEST(ChannelDrop, DroppingAChannelSendsNothingAndTheSessionGoesOn) {
  Session s;
  s.run_logged_in([&](Handle& h) -> asio::awaitable<void> {
    ChannelId dropped_id;
    {
      Channel ch = co_await h.channel_open_session();
      dropped_id = ch.id();
      co_await ch.exec(false, "sleep 0.2; echo late");
    }
    // The server's data for the dropped channel still reaches the events; its queue is gone.
    Channel next = co_await h.channel_open_session();
    EXPECT_NE(next.id(), dropped_id);
    co_await next.exec(true, "echo next");
    auto out = co_await drain(next);
    EXPECT_EQ(out.out, "next\n");
    for (int i = 0; i < 200 && s.handler->data_of(dropped_id).empty(); ++i) {
      co_await sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(s.handler->data_of(dropped_id), "late\n");
  });
}

}  // namespace
}  // namespace kv::ssh::test
