/*
 * Enforces NewChannelSlot's take-once rule. take empties the optional while the caller holds the
 * slot's guard. take_channel locks at the caller's turn, takes the channel, and fails for every
 * consumer after the first.
 */
#include "kelvane/channel/new_channel.hpp"

#include <utility>

#include "kelvane/frame/node_error.hpp"

namespace kelvane::channel {

std::optional<kv::ssh::Channel> NewChannelSlot::take(const kv::rt::AsyncMutex::Guard&) {
  return std::exchange(channel_, std::nullopt);
}

NewSshChannelValue make_new_channel(kv::ssh::Channel channel) {
  return std::make_shared<NewChannelSlot>(std::move(channel));
}

NodeError channel_already_consumed() { return NodeError(Status::GenericFailure, "Channel is already consumed"); }

asio::awaitable<kv::ssh::Channel> take_channel(NewChannelSlot& slot, NewChannelSlot::Turn turn) {
  std::optional<kv::ssh::Channel> channel;
  {
    auto guard = co_await slot.lock(std::move(turn));
    channel = slot.take(guard);
  }
  // The guard's scope has already ended, so the failure is thrown without keeping the next caller
  // in line waiting.
  if (!channel) throw channel_already_consumed();
  co_return std::move(*channel);
}

}  // namespace kelvane::channel
