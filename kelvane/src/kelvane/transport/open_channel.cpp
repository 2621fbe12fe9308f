/*
 * Takes the channel out of its slot at the given turn and returns the SSH library's byte-stream
 * view of it as the SshChannel transport stream.
 */
#include "kelvane/transport/open_channel.hpp"

#include <utility>

#include "ssh/channel_stream.hpp"

namespace kelvane::transport {

asio::awaitable<std::unique_ptr<TransportStream>> open_ssh_channel(channel::NewChannelSlot& slot,
                                                                   channel::NewChannelSlot::Turn turn) {
  kv::ssh::Channel channel = co_await channel::take_channel(slot, std::move(turn));
  co_return TransportStream::ssh_channel(std::move(channel).into_stream());
}

}  // namespace kelvane::transport
