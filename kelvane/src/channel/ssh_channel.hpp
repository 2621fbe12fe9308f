// SshChannel without Node: its native value (a waiter slot), activation, and its ten
// operations. Between calls the channel belongs to a ChannelWaiter; every operation runs
// through with_channel: lock the slot, reclaim the channel from its waiter, do the
// operation, hand the channel to a fresh waiter, unlock. So calls on one SshChannel run
// one at a time, in the order of their tickets (the place in the slot's line each
// JavaScript call takes when it is made; a call without one queues when it runs), and
// each one settles once its message is handed to the session (the server's answers are
// drained, not awaited).
//
// While an operation holds the channel (a data write waiting for window space, or a
// send waiting for room in the session's command queue), the channel's incoming queue
// keeps being drained beside it: otherwise a server that keeps talking on this channel
// would fill the queue, stop the session from reading, and with it the window
// adjustment the write waits for.
//
// Failures, as JavaScript is to see them:
//   requests, eof, close   AddonError Ssh, "SendError" once the session has ended
//   data                   NodeError GenericFailure "Failed to send data to channel",
//                          whatever made the write fail
//   id                     none
//   any operation          Panic with a run-time text ("Panic in async function") on an
//                          internal fault: the slot held no waiter, or the waiter ended
//                          without handing the channel back; the slot stays empty
// Every function here runs on a runtime task; the slot may be released on any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "channel/channel_waiter.hpp"
#include "channel/new_channel.hpp"
#include "runtime/mutex.hpp"

namespace kelvane::channel {

// One data write is sent in steps of at most this many bytes (each step as channel data
// messages within the server's window and packet size).
inline constexpr std::size_t kDataStagingSize = 8192;

class WaiterSlot {
 public:
  using Ticket = kv::rt::AsyncMutex::Ticket;

  explicit WaiterSlot(std::optional<ChannelWaiter> waiter, kv::ssh::ChannelId id = 0)
      : waiter_(std::move(waiter)), id_(id) {}
  WaiterSlot(const WaiterSlot&) = delete;
  WaiterSlot& operator=(const WaiterSlot&) = delete;

  // The channel's id when no call is in line and the slot is sound (any thread; the
  // answer of `id` without taking the channel from its waiter), else nullopt.
  std::optional<kv::ssh::ChannelId> idle_id();

  // A place in the slot's line, taken when a call is made (any thread).
  Ticket ticket() { return mutex_.ticket(); }
  // Fair; held without blocking a thread. At `turn`'s place in line when given.
  asio::awaitable<kv::rt::AsyncMutex::Guard> lock(Ticket turn = {}) { return mutex_.lock(std::move(turn)); }
  // With the guard held.
  std::optional<ChannelWaiter> take(const kv::rt::AsyncMutex::Guard& held);
  void store(const kv::rt::AsyncMutex::Guard& held, ChannelWaiter waiter);

 private:
  kv::rt::AsyncMutex mutex_;
  std::optional<ChannelWaiter> waiter_;
  kv::ssh::ChannelId id_;
};

// The native value of a JavaScript SshChannel. Releasing the last hold releases the
// waiter, which drops the channel: no CLOSE is sent.
using SshChannelValue = std::shared_ptr<WaiterSlot>;

// NewSshChannel.activate: takes the channel out of the NewSshChannel slot and, still
// under that slot's lock, starts its waiter. NodeError "Channel is already consumed"
// when the slot is empty. No network I/O.
asio::awaitable<SshChannelValue> activate_channel(NewSshChannelValue slot, NewChannelSlot::Ticket turn = {});

asio::awaitable<kv::ssh::ChannelId> channel_id(SshChannelValue channel, WaiterSlot::Ticket turn = {});
// "pty-req" without reply, no terminal modes.
asio::awaitable<void> request_pty(SshChannelValue channel, std::string term, std::uint32_t col_width,
                                  std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                  WaiterSlot::Ticket turn = {});
// "shell" with reply.
asio::awaitable<void> request_shell(SshChannelValue channel, WaiterSlot::Ticket turn = {});
// "exec" with reply.
asio::awaitable<void> request_exec(SshChannelValue channel, std::string command, WaiterSlot::Ticket turn = {});
// "x11-req" without reply.
asio::awaitable<void> request_x11_forwarding(SshChannelValue channel, bool single_connection,
                                             std::string auth_protocol, std::string auth_cookie,
                                             std::uint32_t screen_number, WaiterSlot::Ticket turn = {});
// "auth-agent-req@openssh.com" without reply.
asio::awaitable<void> request_agent_forwarding(SshChannelValue channel, WaiterSlot::Ticket turn = {});
// "window-change" (never with reply).
asio::awaitable<void> window_change(SshChannelValue channel, std::uint32_t col_width, std::uint32_t row_height,
                                    std::uint32_t pix_width, std::uint32_t pix_height, WaiterSlot::Ticket turn = {});
// All of `data` as channel data, in steps of kDataStagingSize; nothing for no bytes.
asio::awaitable<void> send_data(SshChannelValue channel, std::vector<std::uint8_t> data,
                                WaiterSlot::Ticket turn = {});
asio::awaitable<void> send_eof(SshChannelValue channel, WaiterSlot::Ticket turn = {});
asio::awaitable<void> close_channel(SshChannelValue channel, WaiterSlot::Ticket turn = {});

}  // namespace kelvane::channel
