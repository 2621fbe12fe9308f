// The raw SFTP session: the state that a session and all of its files share, and the
// tasks that carry its packets.
//
//   - request ids: a u32 counter starting at 1;
//   - pending replies: a table from request id to a one-shot reply slot (plus one slot
//     for the answer to SSH_FXP_INIT, which carries no id);
//   - the writer queue: unbounded, of whole encoded packets (their own bytes, or slices
//     of a buffer they share); an empty packet is the end-of-session marker;
//   - the server's limits and the fsync flag, set during the start and read-only after;
//   - the count of open handles.
//
// The reader frames and decodes incoming packets and hands each reply to the slot of its
// id; a reply nobody waits for is dropped with a debug record. The writer writes queued
// packets in order; on the marker, or once every holder of the session is gone, it ends
// the stream's sending direction. Whichever of the two ends first stops the other. Then
// the queue is closed (new requests fail with UnexpectedBehavior("session closed")),
// every waiting request fails with UnexpectedBehavior("sender dropped"), and the stream
// is released.
//
// A reply over the framer's length cap (64 MiB) is not held: its request fails at once
// with Limited("reply of N bytes exceeds the limit of 67108864"). A reply that cannot be
// decoded fails its request at once with UnexpectedBehavior("Bad message: ...") saying
// what could not be decoded; the session goes on. One too short to carry a request id
// ends the session instead: every waiting request fails at once with
// UnexpectedBehavior("Bad message: a reply of N bytes carries no request id").
//
// Every request fails with Timeout once the session's request timeout (10 seconds, unless
// the start names another) has passed since it was queued without its reply having come
// in; one timer of the session watches the oldest.
//
// The session lives on one single-threaded executor (its stream's, else the one it was
// started on), where its reader, writer and timer run and where it is used: every member
// runs there, but executor(), is_closed(), close() and the destructor, which may be
// called from any thread. No lock, no cross-thread hand-off: a request and its reply
// meet on that one thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "runtime/local_oneshot.hpp"
#include "sftp/packet.hpp"
#include "stream/byte_stream.hpp"

namespace kv::sftp {

// The server's limits from the OpenSSH limits extension; absent when unknown or 0.
struct Limits {
  std::optional<std::uint64_t> max_packet_length;
  std::optional<std::uint64_t> max_read_length;
  std::optional<std::uint64_t> max_write_length;
  std::optional<std::uint64_t> max_open_handles;
};

// Parameters fixed for every session.
inline constexpr std::uint32_t kDefaultPacketLimit = 262144;
inline constexpr std::size_t kReadAhead = 16;
inline constexpr std::size_t kWritePipeline = 16;
inline constexpr std::uint32_t kWritePacketSize = 32768;
inline constexpr std::chrono::seconds kRequestTimeout{10};

namespace detail {
class Carrier;
// What a reply slot receives: the reply, word that its deadline passed first, or the
// failure of a reply that could not be taken.
struct Expired {};
using Answer = std::variant<Reply, Expired, Error>;
}  // namespace detail

class RawSession {
 public:
  using Clock = std::chrono::steady_clock;

  // A queued request waiting for its reply.
  struct Pending {
    std::uint32_t id = 0;
    rt::LocalOneshotReceiver<detail::Answer> reply;
  };

  // Starts the reader, the writer and the timer over `stream` on `executor`, which must
  // be single-threaded. Tests shorten `request_timeout`, so that its path runs without the
  // wait; it is fixed for the session, so that the oldest request is always due first.
  // Any thread.
  static std::shared_ptr<RawSession> start(const asio::any_io_executor& executor,
                                           std::unique_ptr<stream::ByteStream> stream,
                                           std::chrono::milliseconds request_timeout = kRequestTimeout);
  // Lets the writer end the stream once what is queued has gone out. Any thread.
  ~RawSession();
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  // Where the session lives. Any thread.
  const asio::any_io_executor& executor() const { return executor_; }
  // Whether the caller runs there now. Any thread.
  bool here() const;
  // Runs `f` there: at once when called there, else through a post; not at all once the
  // session has ended (it has nothing left for `f`, which is then dropped where it is).
  // Any thread.
  template <typename F>
  void run_here(F f) const {
    if (here()) {
      f();
    } else if (!ended()) {
      asio::post(executor_, std::move(f));
    }
  }

  // The next request id.
  std::uint32_t next_id() { return next_id_++; }

  // Queues a request packet that carries `id`, and registers its reply slot. Throws
  // UnexpectedBehavior("session closed") when the queue is closed, Limited("packet exceeds
  // server limit") when the packet is longer than the server's maximum packet length.
  Pending send(std::uint32_t id, Outgoing packet);
  // Waits for the reply; throws Timeout when the deadline passed first,
  // UnexpectedBehavior("sender dropped") when the reader has ended, Limited when the
  // reply was over the length cap, UnexpectedBehavior("Bad message: ...") when it could
  // not be decoded. A reply that came in is taken even when the deadline has passed since.
  asio::awaitable<Reply> wait(Pending pending);
  // Gives up a request without waiting for it: its reply will be dropped on arrival.
  void forget(const Pending& pending);
  // send() then wait().
  asio::awaitable<Reply> request(std::uint32_t id, Outgoing packet);

  // SSH_FXP_INIT: the first packet that comes back answers it, whatever its type. A stream
  // that has already ended fails it with UnexpectedBehavior("sender dropped").
  asio::awaitable<Reply> init(Outgoing packet);

  // Queues a packet whose reply nobody waits for (a CLOSE on release). False when the
  // queue is closed.
  bool send_detached(Outgoing packet);

  // Queues the end-of-session marker; nothing when the queue is already closed. From
  // another thread, it is queued from the session's executor a moment later. Any thread.
  void close();
  // Any thread.
  bool is_closed() const;
  // Whether the session has ended (its reader and writer are done). Any thread.
  bool ended() const;

  // Set during the start, before the session is shared; read-only after.
  Limits limits;
  std::uint32_t packet_limit = kDefaultPacketLimit;
  bool fsync = false;

  // The open-handle count: up for each handle granted, down for each closed (never below
  // 0: the attempt is logged as a warning instead).
  std::uint64_t open_handles() const { return open_handles_; }
  void handle_opened() { ++open_handles_; }
  void handle_closed();
  // Whether the server's maximum of open handles is reached.
  bool handle_limit_reached() const;

  RawSession(asio::any_io_executor executor, std::shared_ptr<detail::Carrier> carrier,
             std::chrono::milliseconds request_timeout);

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<detail::Carrier> carrier_;
  std::chrono::milliseconds request_timeout_;
  std::uint32_t next_id_ = 1;
  std::uint64_t open_handles_ = 0;
};

}  // namespace kv::sftp
