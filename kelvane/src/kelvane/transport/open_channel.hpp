// The native body of SshTransport.newSshChannel (a jump host): takes the channel out of
// its NewSshChannel (once, at `turn`'s place among the slot's consumers when given;
// NodeError "Channel is already consumed" otherwise) and makes
// the SSH library's byte-stream view of it the SshChannel stream. Reads give the
// channel's ordinary data until the server's EOF; shutdown sends EOF; the release sends
// CLOSE. The channel's own connection must stay up while the stream is in use: its
// session task delivers the data.
// Runs on a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "kelvane/channel/new_channel.hpp"
#include "kelvane/transport/transport_stream.hpp"

namespace kelvane::transport {

asio::awaitable<std::unique_ptr<TransportStream>> open_ssh_channel(channel::NewChannelSlot& slot,
                                                                   channel::NewChannelSlot::Turn turn = {});

}  // namespace kelvane::transport
