#include "channel/channel_waiter.hpp"

#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <atomic>
#include <chrono>
#include <future>

#include "fake_session.hpp"
#include "frame/addon_error.hpp"

namespace kelvane::channel {
namespace {

using test::ChannelEnd;
using test::eventually;
using test::FakeSession;

using namespace std::chrono_literals;

// The session side's delivery of `n` data messages, awaiting room in the queue as the
// session does.
std::future<void> deliver(kv::rt::Runtime& rt, ChannelEnd& end, int n) {
  return test::spawn(rt, [&end, n]() -> asio::awaitable<void> {
    for (int i = 0; i < n; ++i) {
      kv::ssh::ChannelMsg m = kv::ssh::msg::Data{{1, 2, 3}};
      if (!co_await end.queue.send(std::move(m))) co_return;
    }
  });
}

// (A future's value must be default-constructible: hence the optional.)
std::future<std::optional<kv::ssh::Channel>> start_reclaim(kv::rt::Runtime& rt, ChannelWaiter waiter) {
  return test::spawn(rt, [w = std::move(waiter)]() mutable -> asio::awaitable<std::optional<kv::ssh::Channel>> {
    co_return co_await reclaim_channel(std::move(w));
  });
}
kv::ssh::Channel reclaim(kv::rt::Runtime& rt, ChannelWaiter waiter) {
  return std::move(*start_reclaim(rt, std::move(waiter)).get());
}

TEST(ChannelWaiter, DrainsAnIdleChannelAndHandsItBackWhenAsked) {
  kv::rt::Runtime rt(4);
  FakeSession session(rt);
  ChannelEnd end;
  auto waiter = spawn_channel_waiter(rt.executor(), session.open(7, end));

  // Thousands of messages pass a queue of 100: the waiter drops them.
  ASSERT_EQ(deliver(rt, end, 5000).wait_for(10s), std::future_status::ready);

  auto channel = reclaim(rt, std::move(waiter));
  EXPECT_EQ(channel.id(), 7u);
  // Reclaimed, nothing drains: the queue fills up and stays full ...
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(end.queue.try_send(kv::ssh::msg::Eof{})) << i;
  EXPECT_FALSE(end.queue.try_send(kv::ssh::msg::Eof{}));
  // ... until the next waiter drops what waited.
  waiter = spawn_channel_waiter(rt.executor(), std::move(channel));
  EXPECT_TRUE(eventually([&] { return static_cast<bool>(end.queue.try_send(kv::ssh::msg::Eof{})); }));
  EXPECT_EQ(reclaim(rt, std::move(waiter)).id(), 7u);
}

// A long run of queued messages does not hold a stop off until the queue is empty: the
// drain yields between batches. (A queue far larger than the session's makes the run
// long enough to tell.)
TEST(ChannelWaiter, AStopGetsThroughALongRunOfMessages) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  constexpr std::size_t kQueued = 200'000;
  auto channel = session.open(1, end, 1u << 21, 32768, kQueued);
  for (std::size_t i = 0; i < kQueued; ++i) ASSERT_TRUE(end.queue.try_send(kv::ssh::msg::Eof{}));
  // The stop is sent before the waiter even starts.
  auto reclaimed = std::move(*test::run(rt, [&]() -> asio::awaitable<std::optional<kv::ssh::Channel>> {
    auto executor = co_await asio::this_coro::executor;
    auto waiter = spawn_channel_waiter(executor, std::move(channel));
    co_return co_await reclaim_channel(std::move(waiter));
  }));
  EXPECT_GT(reclaimed.messages().size(), 0u) << "the waiter drained everything before it looked at the stop";
  EXPECT_LT(reclaimed.messages().size(), kQueued) << "the waiter drained nothing";
}

TEST(ChannelWaiter, AnEndedQueueHandsTheChannelBackUnasked) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  auto waiter = spawn_channel_waiter(rt.executor(), session.open(4, end));
  end.server_close();
  // The task ends on its own (it lets go of its stop receiver); the channel waits in
  // the hand-back, and the reclaim's stop goes nowhere.
  ASSERT_TRUE(eventually([&] { return waiter.stop.is_closed(); }));
  auto channel = reclaim(rt, std::move(waiter));
  EXPECT_EQ(channel.id(), 4u);
  // A waiter on an ended queue ends at once, and is reclaimed at once.
  waiter = spawn_channel_waiter(rt.executor(), std::move(channel));
  EXPECT_EQ(reclaim(rt, std::move(waiter)).id(), 4u);
}

TEST(ChannelWaiter, ReleasingTheHandleDropsTheChannel) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  {
    ChannelEnd end;
    auto waiter = spawn_channel_waiter(rt.executor(), session.open(2, end));
    waiter.release();
    EXPECT_TRUE(eventually([&] { return end.queue.is_closed(); })) << "the channel's queue closes";
  }
  {
    // Handed back already (its queue ended): dropped with the hand-back.
    ChannelEnd end;
    auto waiter = spawn_channel_waiter(rt.executor(), session.open(3, end));
    std::weak_ptr<kv::ssh::detail::ChannelState> state = end.state;
    end.server_close();
    end.state.reset();
    ASSERT_TRUE(eventually([&] { return waiter.stop.is_closed(); })) << "the task has handed the channel back";
    EXPECT_EQ(state.use_count(), 2);
    waiter.release();
    EXPECT_TRUE(eventually([&] { return state.use_count() == 1; })) << "only the session's hold is left";
  }
  EXPECT_TRUE(session.idle()) << "nothing is sent for a dropped channel";
}

TEST(ChannelWaiter, AWaiterThatReturnedNothingIsAnInternalFault) {
  kv::rt::Runtime rt(1);
  auto [stop_tx, stop_rx] = kv::rt::oneshot<StopWaiter>();
  auto [hand_back_tx, hand_back_rx] = kv::rt::oneshot<kv::ssh::Channel>();
  hand_back_tx.reset();  // the task went away without handing anything back
  ChannelWaiter waiter(std::move(hand_back_rx), std::move(stop_tx));
  try {
    reclaim(rt, std::move(waiter));
    FAIL() << "reclaimed a channel that was never handed back";
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "channel waiter did not return a channel");
    EXPECT_FALSE(p.is_literal());
    EXPECT_EQ(error_from_exception(std::current_exception()).reason(), "Panic in async function");
  }
  EXPECT_TRUE(stop_rx.try_recv().has_value()) << "the stop was sent first";
}

}  // namespace
}  // namespace kelvane::channel
