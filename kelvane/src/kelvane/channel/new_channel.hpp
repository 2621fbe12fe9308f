// NewSshChannel's native value: a slot that holds one opened channel until exactly one
// consumer (activate, activateSftp, SshTransport.newSshChannel) takes it. The slot is
// shared: the JavaScript object holds it, and a running consumer holds it too.
//
// While the channel sits in the slot nobody reads its incoming queue; once 100 messages
// wait there the session stalls until the channel is taken or the slot is released.
// Releasing a slot that still holds its channel drops the channel: its queue closes and
// nothing is sent to the server.
//
// Consumers:
//   auto channel = co_await take_channel(*slot);           // NodeError when consumed
// or, to do more under the slot's mutex (activate starts its waiter there):
//   auto guard = co_await slot->lock();
//   std::optional<kv::ssh::Channel> channel = slot->take(guard);
// Runs on runtime tasks; the slot may be released on any thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>
#include <optional>

#include "kelvane/frame/node_error.hpp"
#include "runtime/mutex.hpp"
#include "ssh/channel.hpp"

namespace kelvane::channel {

class NewChannelSlot {
 public:
  explicit NewChannelSlot(kv::ssh::Channel channel) : executor_(channel.executor()), channel_(std::move(channel)) {}
  NewChannelSlot(const NewChannelSlot&) = delete;
  NewChannelSlot& operator=(const NewChannelSlot&) = delete;

  using Turn = kv::rt::AsyncMutex::Turn;

  // A place in the slot's line, taken when a call is made (any thread).
  Turn take_turn() { return mutex_.take_turn(); }
  // The slot's mutex: fair, held without blocking a thread; at `turn`'s place in line
  // when given.
  asio::awaitable<kv::rt::AsyncMutex::Guard> lock(Turn turn = {}) { return mutex_.lock(std::move(turn)); }
  // With the guard held: moves the channel out (once); nullopt when already taken.
  std::optional<kv::ssh::Channel> take(const kv::rt::AsyncMutex::Guard& held);
  // The channel's session's executor, where the consumers' bodies start (any thread).
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  kv::rt::AsyncMutex mutex_;
  const asio::any_io_executor executor_;
  std::optional<kv::ssh::Channel> channel_;
};

// The native value of a JavaScript NewSshChannel (what wrap stores and unwrap finds).
using NewSshChannelValue = std::shared_ptr<NewChannelSlot>;

NewSshChannelValue make_new_channel(kv::ssh::Channel channel);

// What every consumer of an empty slot fails with: GenericFailure "Channel is already
// consumed".
NodeError channel_already_consumed();

// The take-once rule: the channel, or NodeError GenericFailure "Channel is already
// consumed" (the slot stays empty); at `turn`'s place in the slot's line when given.
// Runs on a runtime task.
asio::awaitable<kv::ssh::Channel> take_channel(NewChannelSlot& slot, NewChannelSlot::Turn turn = {});

}  // namespace kelvane::channel
