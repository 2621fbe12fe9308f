// What Handles and Channels share with their session: the session's core, which owns
// the protocol state (transport, user-authentication and connection engines) and runs
// on one executor, the session's own. Every member of SessionCore is called on that
// executor's thread; Handle and Channel hop there first (see handle.cpp). Only ended(),
// until_ended() and executor() may be used from any thread. Internal to the library.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <type_traits>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "runtime/local_event.hpp"
#include "runtime/local_queue.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "ssh/channel_msg.hpp"
#include "ssh/userauth_engine.hpp"

namespace kv::ssh {
class Channel;
}

namespace kv::ssh::detail {

// One channel as its holder and the session both see it (on the session's thread).
struct ChannelEndpoint {
  ChannelId id = 0;
  rt::LocalQueueSender<ChannelMsg> queue;  // the session's side of the channel's queue
  // Woken when the channel's send side may have changed: the server's window grew, the
  // output has room again, the channel or the session ended.
  rt::LocalEvent wake;
  // When set, the channel's ordinary data goes here as it arrives (the bytes are valid
  // for the call only) instead of onto the queue: for a holder that parses it at once.
  std::function<void(std::span<const std::uint8_t>)> data_sink;
};

struct OpenResult {
  bool confirmed = false;
  std::uint32_t reason = 0;
  std::string description;
};

struct GlobalReply {
  bool success = false;
  std::vector<std::uint8_t> data;  // what followed REQUEST_SUCCESS
};

class SessionCore;

// Held by every Handle and Channel; the session holds it weakly. When the last one
// goes, the session is told (through a post to its executor) and ends.
struct SessionLink {
  explicit SessionLink(std::shared_ptr<SessionCore> c) : core(std::move(c)) {}
  ~SessionLink();
  std::shared_ptr<SessionCore> core;
};

class SessionCore {
 public:
  virtual ~SessionCore() = default;

  // Any thread.
  const asio::any_io_executor& executor() const { return executor_; }
  bool ended() const { return ended_flag_.load(std::memory_order_acquire); }
  // Waits until the session has ended (at once when it has), from any runtime task. A
  // cancelled wait throws asio::error::operation_aborted.
  asio::awaitable<void> until_ended();
  // Runs `f` on the session's thread: at once when called there, else through a post;
  // dropped when the session has ended. Any thread.
  template <typename F>
  void run_on_session(F f);

  // The rest: on the session's thread only.

  // nullopt: the request was discarded, or the session ended before the answer.
  // Throws Error SendError (ended), AlreadyAuthenticated.
  virtual asio::awaitable<std::optional<AuthReply>> authenticate(AuthKind kind, crypto::SecretBytes message) = 0;
  // nullopt: dropped unanswered. Throws SendError.
  virtual asio::awaitable<std::optional<std::vector<std::string>>> server_sig_algs() = 0;
  // Throws SendError, ChannelOpenFailure, Disconnect, MessageTooLarge.
  virtual asio::awaitable<Channel> open_channel(std::shared_ptr<SessionLink> link, std::string type,
                                                std::vector<std::uint8_t> type_data) = 0;
  // nullopt: dropped unanswered. Throws SendError, MessageTooLarge.
  virtual asio::awaitable<std::optional<GlobalReply>> forward(bool cancel, std::string address, std::uint32_t port) = 0;
  // Throws SendError.
  virtual void disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) = 0;

  // Channel messages. Throw SendError once the session has ended; MessageTooLarge.
  virtual void channel_request(ChannelId id, std::string_view name, bool want_reply,
                               std::span<const std::uint8_t> fields) = 0;
  virtual void channel_eof(ChannelId id) = 0;
  virtual void channel_close(ChannelId id) = 0;
  // Sends data within the server's window, waiting while it is 0 (and while our
  // output is far behind). All of it, or (all false) at least one byte. With a `step`,
  // no message crosses a multiple of `step` bytes from the start of `data`. Throws
  // SendError when the channel takes no more data or the session has ended.
  virtual asio::awaitable<std::size_t> channel_data(ChannelEndpoint& endpoint, std::span<const std::uint8_t> data,
                                                    bool all, std::size_t step = 0) = 0;
  // The holder of a channel let it go: its queue is closed already.
  virtual void channel_released(ChannelId id) = 0;
  // The last Handle or Channel is gone.
  virtual void links_gone() = 0;

 protected:
  explicit SessionCore(asio::any_io_executor ex) : executor_(std::move(ex)) {}
  void mark_ended() {
    ended_flag_.store(true, std::memory_order_release);
    // Every waiter now, and a permit for one that looked just before (passed on by
    // whoever takes it).
    ended_wake_.notify_all();
    ended_wake_.notify_one();
  }

 private:
  asio::any_io_executor executor_;
  std::atomic<bool> ended_flag_{false};
  rt::Notify ended_wake_;
};

inline asio::awaitable<void> SessionCore::until_ended() {
  while (!ended()) co_await ended_wake_.wait();
  ended_wake_.notify_one();
}

template <typename F>
void SessionCore::run_on_session(F f) {
  if (rt::running_in_this_thread(executor_)) {
    if (!ended()) f();
    return;
  }
  if (ended()) return;
  asio::post(executor_, [f = std::move(f)]() mutable { f(); });
}

}  // namespace kv::ssh::detail
