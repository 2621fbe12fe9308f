// What Handles and Channels share with the session task: the command queue into it and
// each channel's send window. Internal to the library.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/auth.hpp"
#include "ssh/channel_msg.hpp"

namespace kv::ssh::detail {

// The send side of one channel, shared by its Channel (the writer) and the session (which
// learns the window from the server).
struct ChannelState {
  std::mutex m;
  std::uint32_t remote_window = 0;
  std::uint32_t remote_max_packet = 0;
  // Writes fail from now on: we sent CLOSE or EOF, the server closed the channel, or the
  // session ended.
  bool closed = false;
  // Woken when the window grows or the channel closes. One writer waits at a time.
  rt::Notify changed;

  void close() {
    {
      std::lock_guard lock(m);
      closed = true;
    }
    changed.notify_one();
  }
};

// The server's answer to an authentication request.
using AuthReply = KeyboardInteractiveOutcome;

enum class AuthKind { None, Password, PublicKey, KeyboardInteractiveStart, KeyboardInteractiveRespond };

struct AuthCommand {
  AuthKind kind;
  // The whole USERAUTH_REQUEST / INFO_RESPONSE payload; it may hold a password or
  // answers, so its storage is wiped when released.
  crypto::SecretBytes message;
  rt::OneshotSender<AuthReply> reply;
};

// Asks for the server's "server-sig-algs", waiting at most a second for them.
struct SigAlgsQuery {
  rt::OneshotSender<std::vector<std::string>> reply;
};

struct OpenCommand {
  std::string type;
  std::vector<std::uint8_t> type_data;  // the channel type's own fields
  std::shared_ptr<ChannelState> state;
  rt::Sender<ChannelMsg> queue;  // the new channel's incoming queue: its answer comes there
};

struct GlobalReply {
  bool success = false;
  std::vector<std::uint8_t> data;  // what followed REQUEST_SUCCESS
};

struct GlobalCommand {
  std::vector<std::uint8_t> message;  // the whole GLOBAL_REQUEST payload (want-reply set)
  rt::OneshotSender<GlobalReply> reply;
};

struct DisconnectCommand {
  std::uint32_t reason;
  std::string description;
  std::string language_tag;
};

// A message on an open channel: the session puts the message number and the server's id
// for the channel in front of `tail`.
struct ChannelCommand {
  ChannelId id;
  std::uint8_t message;
  std::vector<std::uint8_t> tail;
};

using Command =
    std::variant<AuthCommand, SigAlgsQuery, OpenCommand, GlobalCommand, DisconnectCommand, ChannelCommand>;

// Held by every Handle and Channel; the session holds it weakly, so its command queue
// ends once all of them are gone.
struct SessionLink {
  rt::Sender<Command> commands;
  // The runtime's executor, for work started on the session's behalf (a released
  // channel stream's CLOSE).
  asio::any_io_executor executor;
};

// Hands a command to the session task, waiting while its queue is full. False when the
// session has ended (or `link` is null). (Call sites build the command in a local first:
// g++ 12 mishandles temporaries inside co_await operands.)
asio::awaitable<bool> submit(SessionLink* link, Command command);

// Sends data on channel `id` as channel data messages within the server's window and
// maximum packet size, waiting while the window is 0. With `all`, sends everything;
// otherwise returns after the first wait-free batch (at least one byte). Returns the
// bytes sent. Throws Error SendError when the channel can take no more data or the
// session has ended.
asio::awaitable<std::size_t> write_channel_data(SessionLink& link, ChannelState& state, ChannelId id,
                                                std::span<const std::uint8_t> data, bool all);

}  // namespace kv::ssh::detail
