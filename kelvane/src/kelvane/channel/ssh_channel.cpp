/*
 * Implements SshChannel's operations over the slots. activate_channel moves the channel out of a
 * NewSshChannel slot into a fresh ChannelSlot. Each other operation wraps one library call in an
 * Operation, which with_channel runs while holding the slot's guard, at the caller's turn. Most
 * lambdas capture the coroutine's parameters by reference. Those parameters live in the calling
 * frame, which stays suspended in its co_await until with_channel returns.
 */
#include "kelvane/channel/ssh_channel.hpp"

#include <functional>
#include <utility>
#include <vector>

#include "kelvane/frame/node_error.hpp"

namespace kelvane::channel {

// A successful try_lock means no call is in line. Its guard is dropped as this returns. id_ was
// copied from the channel at construction, so the channel itself is never touched here.
std::optional<kv::ssh::ChannelId> ChannelSlot::idle_id() {
  auto guard = mutex_.try_lock();
  if (!guard) return std::nullopt;
  return id_;
}

namespace {

using Operation = std::function<asio::awaitable<void>(kv::ssh::Channel&)>;

// `slot` is taken by value, so this frame's shared_ptr keeps the ChannelSlot alive for the whole
// operation even if JavaScript lets go of its object. The guard is released when the frame ends,
// whether `op` completes or throws.
asio::awaitable<void> with_channel(SshChannelValue slot, Operation op, ChannelSlot::Turn turn) {
  auto guard = co_await slot->lock(std::move(turn));
  co_await op(slot->channel(guard));
}

}  // namespace

// Unlike take_channel, the guard stays held across discard(). A consumer next in line therefore
// runs, and finds the slot empty, only once the queue is already dropping what arrives.
asio::awaitable<SshChannelValue> activate_channel(NewSshChannelValue slot, NewChannelSlot::Turn turn) {
  auto guard = co_await slot->lock(std::move(turn));
  auto channel = slot->take(guard);
  if (!channel) throw channel_already_consumed();
  co_await channel->discard();
  co_return std::make_shared<ChannelSlot>(std::move(*channel));
}

// Locked like any operation, so the id is answered only after every earlier call in line has
// settled. This matches the order that idle_id's shortcut keeps.
asio::awaitable<kv::ssh::ChannelId> channel_id(SshChannelValue channel, ChannelSlot::Turn turn) {
  auto guard = co_await channel->lock(std::move(turn));
  co_return channel->channel(guard).id();
}

asio::awaitable<void> request_pty(SshChannelValue channel, std::string term, std::uint32_t col_width,
                                  std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                  ChannelSlot::Turn turn) {
  // The captured term and sizes belong to this coroutine's frame, which outlives the request
  // because it awaits with_channel below.
  Operation op = [&](kv::ssh::Channel& c) {
    return c.request_pty(false, term, col_width, row_height, pix_width, pix_height);
  };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_shell(SshChannelValue channel, ChannelSlot::Turn turn) {
  // true asks the server for a reply. The lambda captures nothing, so nothing has to outlive it.
  Operation op = [](kv::ssh::Channel& c) { return c.request_shell(true); };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_exec(SshChannelValue channel, std::string command, ChannelSlot::Turn turn) {
  // `command` stays in this frame for the whole send; the string_view only borrows it.
  Operation op = [&command](kv::ssh::Channel& c) { return c.exec(true, std::string_view(command)); };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_x11_forwarding(SshChannelValue channel, bool single_connection, std::string auth_protocol,
                                             std::string auth_cookie, std::uint32_t screen_number,
                                             ChannelSlot::Turn turn) {
  // false means no reply is asked for. The protocol and cookie strings are passed as given,
  // unchecked here.
  Operation op = [&](kv::ssh::Channel& c) {
    return c.request_x11(false, single_connection, auth_protocol, auth_cookie, screen_number);
  };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_agent_forwarding(SshChannelValue channel, ChannelSlot::Turn turn) {
  // Sent without a reply, like pty and x11 requests.
  Operation op = [](kv::ssh::Channel& c) { return c.agent_forward(false); };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> window_change(SshChannelValue channel, std::uint32_t col_width, std::uint32_t row_height,
                                    std::uint32_t pix_width, std::uint32_t pix_height, ChannelSlot::Turn turn) {
  // Every value is captured by reference from this frame, as in request_pty.
  Operation op = [&](kv::ssh::Channel& c) { return c.window_change(col_width, row_height, pix_width, pix_height); };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> send_eof(SshChannelValue channel, ChannelSlot::Turn turn) {
  Operation op = [](kv::ssh::Channel& c) { return c.eof(); };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

// Sends CLOSE through the library. Merely releasing the slot would send nothing.
asio::awaitable<void> close_channel(SshChannelValue channel, ChannelSlot::Turn turn) {
  Operation op = [](kv::ssh::Channel& c) { return c.close(); };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> send_data(SshChannelValue channel, kv::rt::BlockChain data, ChannelSlot::Turn turn) {
  // `data` is this call's own copy (taken when the call was made), so it is sent in
  // place, step by step; this frame keeps it alive until the operation ends.
  Operation op = [&data](kv::ssh::Channel& c) -> asio::awaitable<void> {
    try {
      // One call into the session per block of the copy, in steps of kDataStagingSize.
      for (const auto piece : data.pieces()) co_await c.data(piece, kDataStagingSize);
    } catch (...) {
      // Whatever the library said, the caller learns only that the write failed.
      throw NodeError(Status::GenericFailure, "Failed to send data to channel");
    }
  };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

}  // namespace kelvane::channel
