// ChannelWaiter: the detached task that owns an activated channel while none of its
// SshChannel's methods runs. It keeps the channel's incoming queue drained (the session
// task waits while one channel's queue is full, which would stall the whole
// connection; JavaScript gets the server's traffic through the connect callbacks
// instead), and hands the channel back when asked or when the queue ends.
//
//   ChannelWaiter waiter = spawn_channel_waiter(executor, std::move(channel));
//   kv::ssh::Channel channel = co_await reclaim_channel(std::move(waiter));
//
// Releasing a handle without reclaiming makes the task stop and drop the channel:
// its queue closes and nothing is sent to the server.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/channel.hpp"

namespace kelvane::channel {

// What the stop signal carries: nothing.
struct StopWaiter {};

// The handle on one waiter task. Move-only; the release closes the hand-back first,
// then drops the stop sender.
struct ChannelWaiter {
  ChannelWaiter(kv::rt::OneshotReceiver<kv::ssh::Channel> hand_back, kv::rt::OneshotSender<StopWaiter> stop)
      : hand_back(std::move(hand_back)), stop(std::move(stop)) {}
  ChannelWaiter(ChannelWaiter&&) noexcept = default;
  ChannelWaiter& operator=(ChannelWaiter&& o) noexcept {
    if (this != &o) {
      release();
      hand_back = std::move(o.hand_back);
      stop = std::move(o.stop);
    }
    return *this;
  }
  ~ChannelWaiter() { release(); }

  // Any thread: a channel already handed back is dropped, and the task, told to stop,
  // finds nobody to hand the channel to and drops it.
  void release() {
    hand_back.reset();
    stop.reset();
  }

  kv::rt::OneshotReceiver<kv::ssh::Channel> hand_back;  // from the task
  kv::rt::OneshotSender<StopWaiter> stop;               // to the task
};

// Starts run_channel_waiter on a new strand of `executor`, detached, and returns its
// handle at once. Any thread.
ChannelWaiter spawn_channel_waiter(const asio::any_io_executor& executor, kv::ssh::Channel channel);

// The task: drops every message of the channel's queue until the stop signal completes
// (sent, or its sender dropped) or the queue ends, then hands the channel back (or drops
// it when nobody takes it any more). Runs on a strand: it races two waits.
asio::awaitable<void> run_channel_waiter(kv::rt::OneshotReceiver<StopWaiter> stop,
                                         kv::rt::OneshotSender<kv::ssh::Channel> hand_back, kv::ssh::Channel channel);

// Stops the waiter and returns its channel. A waiter that ended without handing the
// channel back is an internal fault: throws Panic "channel waiter did not return a
// channel" (a run-time text, so JavaScript sees "Panic in async function").
// Runs on a runtime task.
asio::awaitable<kv::ssh::Channel> reclaim_channel(ChannelWaiter waiter);

// Drops messages from `queue` until it ends. Every so many messages it yields to its
// executor, so that a wait it races with on the same strand gets its turn while the
// server keeps the queue full. Cancellable between messages. Runs on a runtime task.
asio::awaitable<void> drain_channel(kv::rt::Receiver<kv::ssh::ChannelMsg>& queue);

}  // namespace kelvane::channel
