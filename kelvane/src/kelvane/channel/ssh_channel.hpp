// SshChannel without Node: its native value (a channel slot), activation, and its ten
// operations. Activation puts the channel's incoming queue in discard mode: the server's
// traffic reaches JavaScript through the connect callbacks, so what arrives only through
// the queue (replies to requests, exit status, ...) is dropped as it comes, unbuilt, and
// the channel's queue can never stall its session, whether or not a call runs. Every
// operation runs through with_channel: lock the slot, perform the operation on the
// channel, unlock. So calls on one SshChannel run one at a time, in the order of their
// turns (the place in the slot's line each JavaScript call takes when it is made; a
// call without one queues when it runs), and each one settles once its message is handed
// to the session (the server's answers are not awaited).
//
// Failures, as JavaScript is to see them:
//   requests, eof, close   AddonError Ssh, "SendError" once the session has ended (or
//                          the library's error for an argument too large for a packet)
//   data                   NodeError GenericFailure "Failed to send data to channel",
//                          whatever made the write fail
//   id                     none
// Every function here runs on a runtime task (the channel's own calls hop to its
// session's executor); the slot may be released on any thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/channel/new_channel.hpp"
#include "runtime/mutex.hpp"
#include "runtime/block_pool.hpp"

namespace kelvane::channel {

// One data write is sent in steps of at most this many bytes (each step as channel data
// messages within the server's window and packet size).
inline constexpr std::size_t kDataStagingSize = 8192;

class ChannelSlot {
 public:
  using Turn = kv::rt::AsyncMutex::Turn;

  explicit ChannelSlot(kv::ssh::Channel channel)
      : channel_(std::move(channel)), id_(channel_.id()), executor_(channel_.executor()) {}
  ChannelSlot(const ChannelSlot&) = delete;
  ChannelSlot& operator=(const ChannelSlot&) = delete;

  // The channel's id when no call is in line (any thread; the answer of `id` that keeps
  // the calls' order), else nullopt.
  std::optional<kv::ssh::ChannelId> idle_id();

  // A place in the slot's line, taken when a call is made (any thread).
  Turn take_turn() { return mutex_.take_turn(); }
  // Fair; held without blocking a thread. At `turn`'s place in line when given.
  asio::awaitable<kv::rt::AsyncMutex::Guard> lock(Turn turn = {}) { return mutex_.lock(std::move(turn)); }
  // With the guard held.
  kv::ssh::Channel& channel(const kv::rt::AsyncMutex::Guard&) { return channel_; }
  // The channel's session's executor, where the calls' bodies start (any thread).
  const asio::any_io_executor& executor() const { return executor_; }

 private:
  kv::rt::AsyncMutex mutex_;
  kv::ssh::Channel channel_;
  kv::ssh::ChannelId id_;
  const asio::any_io_executor executor_;
};

// The native value of a JavaScript SshChannel. Releasing the last hold drops the
// channel: no CLOSE is sent.
using SshChannelValue = std::shared_ptr<ChannelSlot>;

// NewSshChannel.activate: takes the channel out of the NewSshChannel slot and, still
// under that slot's lock, turns its queue to discard mode. NodeError "Channel is already
// consumed" when the slot is empty. No network I/O.
asio::awaitable<SshChannelValue> activate_channel(NewSshChannelValue slot, NewChannelSlot::Turn turn = {});

asio::awaitable<kv::ssh::ChannelId> channel_id(SshChannelValue channel, ChannelSlot::Turn turn = {});
// "pty-req" without reply, no terminal modes.
asio::awaitable<void> request_pty(SshChannelValue channel, std::string term, std::uint32_t col_width,
                                  std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                  ChannelSlot::Turn turn = {});
// "shell" with reply.
asio::awaitable<void> request_shell(SshChannelValue channel, ChannelSlot::Turn turn = {});
// "exec" with reply.
asio::awaitable<void> request_exec(SshChannelValue channel, std::string command, ChannelSlot::Turn turn = {});
// "x11-req" without reply.
asio::awaitable<void> request_x11_forwarding(SshChannelValue channel, bool single_connection, std::string auth_protocol,
                                             std::string auth_cookie, std::uint32_t screen_number,
                                             ChannelSlot::Turn turn = {});
// "auth-agent-req@openssh.com" without reply.
asio::awaitable<void> request_agent_forwarding(SshChannelValue channel, ChannelSlot::Turn turn = {});
// "window-change" (never with reply).
asio::awaitable<void> window_change(SshChannelValue channel, std::uint32_t col_width, std::uint32_t row_height,
                                    std::uint32_t pix_width, std::uint32_t pix_height, ChannelSlot::Turn turn = {});
// All of `data` (the call's own copy) as channel data, in steps of kDataStagingSize;
// nothing for no bytes.
asio::awaitable<void> send_data(SshChannelValue channel, kv::rt::BlockChain data, ChannelSlot::Turn turn = {});
asio::awaitable<void> send_eof(SshChannelValue channel, ChannelSlot::Turn turn = {});
asio::awaitable<void> close_channel(SshChannelValue channel, ChannelSlot::Turn turn = {});

}  // namespace kelvane::channel
