/*
 * Runs each SshChannel operation as a coroutine that locks the channel's slot, does one thing with
 * the channel while the lock is held, and unlocks when it returns. Every request, eof, close and
 * data write goes through with_channel. The requests, eof and close reach it through send_message,
 * which turns the SSH library's errors into AddonError Ssh. A data write maps any failure to a
 * NodeError and may hop to the channel's own executor, copying the bytes out in fixed-size steps.
 * activate_channel takes the channel out of a NewSshChannel slot once and wraps it in a new shared
 * slot.
 */
#include "channel/ssh_channel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "frame/addon_error.hpp"
#include "frame/node_error.hpp"
#include "runtime/runtime.hpp"
#include "ssh/error.hpp"

namespace kelvane::channel {

namespace {

using Operation = std::function<asio::awaitable<void>(kv::ssh::Channel&)>;

asio::awaitable<void> with_channel(SshChannelValue slot, Operation op) {
  // The guard lives until the operation has finished, so operations on one slot never overlap.
  auto guard = co_await slot->lock();
  co_await op(slot->channel(guard));
}

// A message handed to the session: the SSH library's failure is AddonError Ssh.
asio::awaitable<void> send_message(SshChannelValue slot, Operation send) {
  // Only kv::ssh::Error is translated. Any other exception passes through unchanged.
  Operation op = [send = std::move(send)](kv::ssh::Channel& channel) -> asio::awaitable<void> {
    try {
      co_await send(channel);
    } catch (const kv::ssh::Error& e) {
      throw AddonError::of(AddonError::Kind::Ssh, e);
    }
  };
  co_await with_channel(std::move(slot), std::move(op));
}

}  // namespace

asio::awaitable<SshChannelValue> activate_channel(NewSshChannelValue slot) {
  auto guard = co_await slot->lock();
  // Taking empties the slot under its lock, so a second activation finds nothing and throws.
  auto channel = slot->take(guard);
  if (!channel) throw channel_already_consumed();
  // The channel's pending state is discarded before the new slot is made. A failure here leaves
  // the NewSshChannel slot already empty.
  co_await channel->discard();
  co_return std::make_shared<ChannelSlot>(std::move(*channel));
}

asio::awaitable<kv::ssh::ChannelId> channel_id(SshChannelValue channel) {
  auto guard = co_await channel->lock();
  co_return channel->channel(guard).id();
}

asio::awaitable<void> request_pty(SshChannelValue channel, std::string term, std::uint32_t col_width,
                                  std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height) {
  // Capturing by reference is sound here: term and the sizes live in this coroutine's frame until
  // send_message has been awaited to the end.
  Operation op = [&](kv::ssh::Channel& c) {
    // The first argument false asks for no reply. Shell and exec pass true.
    return c.request_pty(false, term, col_width, row_height, pix_width, pix_height);
  };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> request_shell(SshChannelValue channel) {
  Operation op = [](kv::ssh::Channel& c) { return c.request_shell(true); };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> request_exec(SshChannelValue channel, std::string command) {
  // The string_view points into command, which stays alive in this frame while the operation is
  // awaited.
  Operation op = [&command](kv::ssh::Channel& c) { return c.exec(true, std::string_view(command)); };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> request_x11_forwarding(SshChannelValue channel, bool single_connection,
                                             std::string auth_protocol, std::string auth_cookie,
                                             std::uint32_t screen_number) {
  Operation op = [&](kv::ssh::Channel& c) {
    return c.request_x11(false, single_connection, auth_protocol, auth_cookie, screen_number);
  };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> request_agent_forwarding(SshChannelValue channel) {
  Operation op = [](kv::ssh::Channel& c) { return c.agent_forward(false); };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> window_change(SshChannelValue channel, std::uint32_t col_width, std::uint32_t row_height,
                                    std::uint32_t pix_width, std::uint32_t pix_height) {
  Operation op = [&](kv::ssh::Channel& c) {
    return c.window_change(col_width, row_height, pix_width, pix_height);
  };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> send_eof(SshChannelValue channel) {
  Operation op = [](kv::ssh::Channel& c) { return c.eof(); };
  co_await send_message(std::move(channel), std::move(op));
}

asio::awaitable<void> close_channel(SshChannelValue channel) {
  Operation op = [](kv::ssh::Channel& c) { return c.close(); };
  co_await send_message(std::move(channel), std::move(op));
}

// The staged write, on the channel's session's executor: one hop there for the whole
// array, not one per step.
asio::awaitable<void> write_staged(kv::ssh::Channel& c, std::span<const std::uint8_t> data) {
  // For 20000 bytes the buffer is 8192, and the loop sends 8192, 8192, then 3616. For 100 bytes
  // the buffer is 100, sent in one step.
  std::vector<std::uint8_t> staging(std::min(kDataStagingSize, data.size()));
  for (std::size_t offset = 0; offset < data.size();) {
    const std::size_t n = std::min(staging.size(), data.size() - offset);
    std::memcpy(staging.data(), data.data() + offset, n);
    co_await c.data(std::span<const std::uint8_t>(staging.data(), n));
    offset += n;
  }
}

asio::awaitable<void> send_data(SshChannelValue channel, std::span<const std::uint8_t> data) {
  Operation op = [data](kv::ssh::Channel& c) -> asio::awaitable<void> {
    try {
      // No bytes means no hop and no message, and the call still resolves.
      if (data.empty()) co_return;
      // When the channel has an executor and this thread is not running it, the whole write is
      // moved there as one spawned task. Otherwise it runs inline.
      if (c.executor() && !kv::rt::running_in_this_thread(c.executor())) {
        co_await asio::co_spawn(c.executor(), write_staged(c, data), asio::use_awaitable);
      } else {
        co_await write_staged(c, data);
      }
    } catch (...) {
      // Whatever the library said, the caller learns only that the write failed.
      throw NodeError(Status::GenericFailure, "Failed to send data to channel");
    }
  };
  co_await with_channel(std::move(channel), std::move(op));
}

}  // namespace kelvane::channel
