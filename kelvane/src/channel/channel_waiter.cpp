#include "channel/channel_waiter.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <string>
#include <utility>

#include "frame/addon_error.hpp"

namespace kelvane::channel {

namespace {
// Messages dropped between two yields of a drain: enough to empty a full queue (100)
// in one turn, few enough that a racing wait is never held off for long.
constexpr std::size_t kDrainBatch = 128;

asio::awaitable<void> wait_for_stop(kv::rt::OneshotReceiver<StopWaiter>& stop) { (void)co_await stop.recv(); }
}  // namespace

ChannelWaiter spawn_channel_waiter(const asio::any_io_executor& executor, kv::ssh::Channel channel) {
  auto [stop_tx, stop_rx] = kv::rt::oneshot<StopWaiter>();
  auto [hand_back_tx, hand_back_rx] = kv::rt::oneshot<kv::ssh::Channel>();
  asio::co_spawn(asio::make_strand(executor),
                 run_channel_waiter(std::move(stop_rx), std::move(hand_back_tx), std::move(channel)), asio::detached);
  return ChannelWaiter(std::move(hand_back_rx), std::move(stop_tx));
}

asio::awaitable<void> drain_channel(kv::rt::Receiver<kv::ssh::ChannelMsg>& queue) {
  for (std::size_t dropped = 0;;) {
    // Each message is dropped as it comes, unread.
    if (!(co_await queue.recv())) co_return;
    if (++dropped % kDrainBatch == 0) {
      auto executor = co_await asio::this_coro::executor;
      co_await asio::post(executor, asio::use_awaitable);
    }
  }
}

asio::awaitable<void> run_channel_waiter(kv::rt::OneshotReceiver<StopWaiter> stop,
                                         kv::rt::OneshotSender<kv::ssh::Channel> hand_back, kv::ssh::Channel channel) {
  using namespace asio::experimental::awaitable_operators;
  {
    // The drain is the race's one consuming wait, so it goes first; losing a stop value
    // to the race costs nothing, since the task stops either way.
    (void)co_await (drain_channel(channel.messages()) || wait_for_stop(stop));
    stop.reset();
  }
  // Nobody to hand it to (the handle was released): the channel is dropped here.
  (void)hand_back.send(std::move(channel));
}

asio::awaitable<kv::ssh::Channel> reclaim_channel(ChannelWaiter waiter) {
  // A task that has already ended listens no more; that is fine.
  (void)waiter.stop.send(StopWaiter{});
  auto channel = co_await waiter.hand_back.recv();
  if (!channel) throw Panic(std::string("channel waiter did not return a channel"));
  co_return std::move(*channel);
}

}  // namespace kelvane::channel
