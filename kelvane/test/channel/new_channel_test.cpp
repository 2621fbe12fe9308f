/*
 * Tests the new-channel slot. make_new_channel wraps a Channel in a shared slot, and take_channel
 * hands that channel to exactly one consumer; every other consumer fails with GenericFailure
 * "Channel is already consumed". The tests also check what dropping the slot does to the channel's
 * queue, before and after a take. Each channel is built straight from a local queue, and the test
 * keeps the sending side so is_closed shows whether the channel's receiving end still lives.
 */
#include "kelvane/channel/new_channel.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <vector>

#include "kelvane/frame/node_error.hpp"
#include "runtime/local_queue.hpp"
#include "runtime/runtime.hpp"

namespace kelvane::channel {
namespace {

// A channel as the session hands one out, with the sending side of its queue kept by the
// test (standing in for the session).
struct Opened {
  kv::rt::LocalQueueSender<kv::ssh::ChannelMsg> session_side;
  kv::ssh::Channel channel;
};
// The queue holds 100 messages. The link and endpoint are null, so only the id and the message
// queue of the returned channel can be used.
Opened open(kv::ssh::ChannelId id) {
  auto [tx, rx] = kv::rt::local_queue<kv::ssh::ChannelMsg>(100);
  return Opened{std::move(tx), kv::ssh::Channel(id, nullptr, nullptr, std::move(rx))};
}

TEST(NewChannel, RacingConsumersExactlyOneTakesTheChannel) {
  kv::rt::Runtime rt(4);
  auto opened = open(3);
  // The slot is a shared pointer; each coroutine below captures its own copy, so the slot lives as
  // long as any taker.
  auto slot = make_new_channel(std::move(opened.channel));

  std::vector<std::future<kv::ssh::ChannelId>> takers;
  // Sixteen takers on a four-thread runtime, so the takes can truly overlap.
  for (int i = 0; i < 16; ++i) {
    takers.push_back(asio::co_spawn(
        rt.executor(),
        [slot]() -> asio::awaitable<kv::ssh::ChannelId> { co_return (co_await take_channel(*slot)).id(); },
        asio::use_future));
  }
  int taken = 0;
  for (auto& t : takers) {
    // get() rethrows the NodeError of a losing taker; only a winner's id is checked and counted.
    try {
      EXPECT_EQ(t.get(), 3u);
      ++taken;
    } catch (const NodeError& e) {
      EXPECT_EQ(e.status(), Status::GenericFailure);
      EXPECT_EQ(e.reason(), "Channel is already consumed");
    }
  }
  EXPECT_EQ(taken, 1);
}

TEST(NewChannel, AReleasedSlotDropsItsChannelATakenOneLivesOn) {
  kv::rt::Runtime rt(1);
  auto held = open(1);
  auto slot = make_new_channel(std::move(held.channel));
  EXPECT_FALSE(held.session_side.is_closed());
  slot.reset();  // the JavaScript object was collected while still holding the channel
  EXPECT_TRUE(held.session_side.is_closed()) << "the session's deliveries must see a closed queue";

  auto taken = open(2);
  slot = make_new_channel(std::move(taken.channel));
  auto channel =
      asio::co_spawn(
          rt.executor(),
          [slot]() -> asio::awaitable<std::optional<kv::ssh::Channel>> { co_return co_await take_channel(*slot); },
          asio::use_future)
          .get();
  ASSERT_TRUE(channel);
  // The channel has already moved out of the slot, so dropping the slot leaves the queue's
  // receiver with the consumer.
  slot.reset();
  EXPECT_FALSE(taken.session_side.is_closed()) << "the consumer owns the channel now";
  // The session side can still deliver, and the taken channel receives it.
  EXPECT_TRUE(taken.session_side.try_send(kv::ssh::msg::Eof{}));
  EXPECT_TRUE(channel->messages().try_recv());
}

}  // namespace
}  // namespace kelvane::channel
