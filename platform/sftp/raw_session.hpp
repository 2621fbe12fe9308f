// The raw SFTP session: the state that a session and all of its files share, and the two
// background tasks that carry its packets.
//
//   - request ids: a u32 counter starting at 1, taken with an atomic fetch-and-add;
//   - pending replies: a table from request id to a one-shot reply slot (plus one slot
//     for the answer to SSH_FXP_INIT, which carries no id);
//   - the writer queue: unbounded, of whole encoded packets; an empty packet is the
//     end-of-session marker;
//   - the server's limits and the fsync flag, set during the start and read-only after;
//   - the count of open handles.
//
// The reader frames and decodes incoming packets and hands each reply to the slot of its
// id; a reply nobody waits for is dropped with a debug record. The writer writes queued
// packets in order; on the marker, or once every holder of the session is gone, it ends
// the stream's sending direction. The two run as one task on a strand: whichever ends
// first stops the other. Then the queue is closed (new requests fail with
// UnexpectedBehavior("session closed")), every waiting request fails with
// UnexpectedBehavior("sender dropped"), and the stream is released.
//
// A reply over the framer's length cap (64 MiB) is not held: its request fails at once
// with Limited("reply of N bytes exceeds the limit of 67108864").
//
// Every request waits at most 10 seconds from the moment it was queued.
// Thread-safe: any runtime task may use a RawSession; the tasks run on a strand of the
// executor given to start().
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "sftp/packet.hpp"
#include "ssh/stream.hpp"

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
struct Core;
}

class RawSession {
 public:
  using Clock = std::chrono::steady_clock;

  // A queued request waiting for its reply.
  struct Pending {
    std::uint32_t id = 0;
    rt::OneshotReceiver<Reply> reply;
    Clock::time_point deadline;
  };

  // Starts the reader and the writer over `stream` on a new strand of `executor`.
  static std::shared_ptr<RawSession> start(const asio::any_io_executor& executor,
                                           std::unique_ptr<ssh::ByteStream> stream);
  // Drops the queue's sending side: once no holder is left the writer ends the stream.
  ~RawSession();
  RawSession(const RawSession&) = delete;
  RawSession& operator=(const RawSession&) = delete;

  // The next request id.
  std::uint32_t next_id() { return next_id_.fetch_add(1, std::memory_order_relaxed); }

  // Queues a request packet that carries `id`, and registers its reply slot. Throws
  // UnexpectedBehavior("session closed") when the queue is closed, Limited("packet exceeds
  // server limit") when the packet is longer than the server's maximum packet length,
  // UnexpectedBehavior("SendError: channel closed") when the queue closed meanwhile.
  Pending send(std::uint32_t id, Packet packet);
  // Waits for the reply, or throws Timeout at the deadline (the slot is removed),
  // UnexpectedBehavior("sender dropped") when the reader has ended, or Limited when the
  // reply was over the length cap. A reply that came in
  // is taken even when the deadline has also passed.
  asio::awaitable<Reply> wait(Pending pending);
  // Gives up a request without waiting for it: its reply will be dropped on arrival.
  void forget(const Pending& pending);
  // send() then wait().
  asio::awaitable<Reply> request(std::uint32_t id, Packet packet);

  // SSH_FXP_INIT: the first packet that comes back answers it, whatever its type. A stream
  // that has already ended fails it with UnexpectedBehavior("sender dropped").
  asio::awaitable<Reply> init(Packet packet);

  // Queues a packet whose reply nobody waits for (a CLOSE on release). False when the
  // queue is closed.
  bool send_detached(Packet packet);

  // Queues the end-of-session marker; nothing when the queue is already closed. Throws
  // UnexpectedBehavior("SendError: channel closed") when it closed meanwhile.
  void close();
  bool is_closed() const;

  // Set during the start, before the session is shared.
  Limits limits;
  std::uint32_t packet_limit = kDefaultPacketLimit;
  bool fsync = false;

  // The open-handle count: up for each handle granted, down for each closed (never below
  // 0: the attempt is logged as a warning instead).
  std::uint64_t open_handles() const { return open_handles_.load(); }
  void handle_opened() { open_handles_.fetch_add(1); }
  void handle_closed();
  // Whether the server's maximum of open handles is reached.
  bool handle_limit_reached() const;

  RawSession(std::shared_ptr<detail::Core> core, rt::Sender<Packet> queue);

 private:
  std::shared_ptr<detail::Core> core_;
  rt::Sender<Packet> queue_;
  std::atomic<std::uint32_t> next_id_{1};
  std::atomic<std::uint64_t> open_handles_{0};
};

}  // namespace kv::sftp
