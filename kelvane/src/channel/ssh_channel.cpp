#include "channel/ssh_channel.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <exception>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "frame/addon_error.hpp"
#include "frame/node_error.hpp"
#include "ssh/error.hpp"

namespace kelvane::channel {

std::optional<ChannelWaiter> WaiterSlot::take(const kv::rt::AsyncMutex::Guard&) {
  return std::exchange(waiter_, std::nullopt);
}

void WaiterSlot::store(const kv::rt::AsyncMutex::Guard&, ChannelWaiter waiter) { waiter_.emplace(std::move(waiter)); }

std::optional<kv::ssh::ChannelId> WaiterSlot::idle_id() {
  auto guard = mutex_.try_lock();
  if (!guard || !waiter_) return std::nullopt;
  return id_;
}

namespace {

using Operation = std::function<asio::awaitable<void>(kv::ssh::Channel&)>;

// Drains until cancelled: past the end of the queue it just waits to be cancelled, so
// that only the operation it runs beside ends the race.
asio::awaitable<void> drain_until_cancelled(kv::rt::Receiver<kv::ssh::ChannelMsg>& queue) {
  co_await drain_channel(queue);
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer never(executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

// The operation, its failure kept rather than thrown: a failed operand would leave the
// race waiting for the drain.
asio::awaitable<void> capture(const Operation& op, kv::ssh::Channel& channel, std::exception_ptr& failure) {
  try {
    co_await op(channel);
  } catch (...) {
    failure = std::current_exception();
  }
}

// Runs `op` on a strand while the channel's queue is drained beside it.
asio::awaitable<void> run_draining(kv::ssh::Channel& channel, const Operation& op) {
  using namespace asio::experimental::awaitable_operators;
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  std::exception_ptr failure;
  co_await asio::co_spawn(
      strand,
      [&]() -> asio::awaitable<void> {
        // The drain is the race's one consuming wait: first.
        (void)co_await (drain_until_cancelled(channel.messages()) || capture(op, channel, failure));
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> with_channel(SshChannelValue slot, Operation op, WaiterSlot::Ticket turn) {
  auto guard = co_await slot->lock(std::move(turn));
  auto waiter = slot->take(guard);
  // Neither fault happens in normal use; both leave the slot empty.
  if (!waiter) throw Panic(std::string("channel is already consumed"));
  kv::ssh::Channel channel = co_await reclaim_channel(std::move(*waiter));
  std::exception_ptr failure;
  try {
    co_await run_draining(channel, op);
  } catch (...) {
    failure = std::current_exception();
  }
  // Back to a waiter whatever the outcome.
  auto executor = co_await asio::this_coro::executor;
  slot->store(guard, spawn_channel_waiter(executor, std::move(channel)));
  guard.unlock();
  if (failure) std::rethrow_exception(failure);
}

// A message handed to the session: the SSH library's failure is AddonError Ssh.
asio::awaitable<void> send_message(SshChannelValue slot, Operation send, WaiterSlot::Ticket turn) {
  Operation op = [send = std::move(send)](kv::ssh::Channel& channel) -> asio::awaitable<void> {
    try {
      co_await send(channel);
    } catch (const kv::ssh::Error& e) {
      throw AddonError::of(AddonError::Kind::Ssh, e);
    }
  };
  co_await with_channel(std::move(slot), std::move(op), std::move(turn));
}

}  // namespace

asio::awaitable<SshChannelValue> activate_channel(NewSshChannelValue slot, NewChannelSlot::Ticket turn) {
  auto guard = co_await slot->lock(std::move(turn));
  auto channel = slot->take(guard);
  if (!channel) throw channel_already_consumed();
  auto executor = co_await asio::this_coro::executor;
  const kv::ssh::ChannelId id = channel->id();
  co_return std::make_shared<WaiterSlot>(spawn_channel_waiter(executor, std::move(*channel)), id);
}

asio::awaitable<kv::ssh::ChannelId> channel_id(SshChannelValue channel, WaiterSlot::Ticket turn) {
  kv::ssh::ChannelId id = 0;
  Operation op = [&id](kv::ssh::Channel& c) -> asio::awaitable<void> {
    id = c.id();
    co_return;
  };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
  co_return id;
}

asio::awaitable<void> request_pty(SshChannelValue channel, std::string term, std::uint32_t col_width,
                                  std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                  WaiterSlot::Ticket turn) {
  Operation op = [&](kv::ssh::Channel& c) {
    return c.request_pty(false, term, col_width, row_height, pix_width, pix_height);
  };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_shell(SshChannelValue channel, WaiterSlot::Ticket turn) {
  Operation op = [](kv::ssh::Channel& c) { return c.request_shell(true); };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_exec(SshChannelValue channel, std::string command, WaiterSlot::Ticket turn) {
  Operation op = [&command](kv::ssh::Channel& c) { return c.exec(true, std::string_view(command)); };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_x11_forwarding(SshChannelValue channel, bool single_connection,
                                             std::string auth_protocol, std::string auth_cookie,
                                             std::uint32_t screen_number, WaiterSlot::Ticket turn) {
  Operation op = [&](kv::ssh::Channel& c) {
    return c.request_x11(false, single_connection, auth_protocol, auth_cookie, screen_number);
  };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> request_agent_forwarding(SshChannelValue channel, WaiterSlot::Ticket turn) {
  Operation op = [](kv::ssh::Channel& c) { return c.agent_forward(false); };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> window_change(SshChannelValue channel, std::uint32_t col_width, std::uint32_t row_height,
                                    std::uint32_t pix_width, std::uint32_t pix_height, WaiterSlot::Ticket turn) {
  Operation op = [&](kv::ssh::Channel& c) {
    return c.window_change(col_width, row_height, pix_width, pix_height);
  };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> send_eof(SshChannelValue channel, WaiterSlot::Ticket turn) {
  Operation op = [](kv::ssh::Channel& c) { return c.eof(); };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> close_channel(SshChannelValue channel, WaiterSlot::Ticket turn) {
  Operation op = [](kv::ssh::Channel& c) { return c.close(); };
  co_await send_message(std::move(channel), std::move(op), std::move(turn));
}

asio::awaitable<void> send_data(SshChannelValue channel, std::vector<std::uint8_t> data, WaiterSlot::Ticket turn) {
  // `data` is this call's own copy (taken when the call was made), so it is sent in
  // place, step by step; this frame keeps it alive until the operation ends.
  Operation op = [&data](kv::ssh::Channel& c) -> asio::awaitable<void> {
    try {
      const std::span<const std::uint8_t> bytes(data);
      for (std::size_t offset = 0; offset < bytes.size();) {
        const std::size_t n = std::min(kDataStagingSize, bytes.size() - offset);
        co_await c.data(bytes.subspan(offset, n));
        offset += n;
      }
    } catch (...) {
      // Whatever the library said, the caller learns only that the write failed.
      throw NodeError(Status::GenericFailure, "Failed to send data to channel");
    }
  };
  co_await with_channel(std::move(channel), std::move(op), std::move(turn));
}

}  // namespace kelvane::channel
