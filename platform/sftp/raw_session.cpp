#include "sftp/raw_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "log/log.hpp"
#include "sftp/framer.hpp"

namespace kv::sftp {

namespace {
constexpr std::string_view kTarget = "kv::sftp";
// Queued small packets the writer gathers into one write, up to this many bytes.
constexpr std::size_t kSmallPacket = 4096;
constexpr std::size_t kWriteBatch = 64 * 1024;
}  // namespace

namespace detail {

// The pending-reply table, shared by the session's users and its reader.
struct Core {
  std::mutex m;
  bool ended = false;  // the reader has stopped: no reply will come any more
  std::unordered_map<std::uint32_t, rt::OneshotSender<Reply>> pending;
  std::optional<rt::OneshotSender<Reply>> init_slot;

  // False once the reader has stopped.
  bool add(std::uint32_t id, rt::OneshotSender<Reply> slot) {
    std::lock_guard lock(m);
    if (ended) return false;
    pending.insert_or_assign(id, std::move(slot));
    return true;
  }
  bool add_init(rt::OneshotSender<Reply> slot) {
    std::lock_guard lock(m);
    if (ended) return false;
    init_slot = std::move(slot);
    return true;
  }
  // Removes the slot of `id`, or the INIT slot for nullopt.
  void remove(std::optional<std::uint32_t> id) {
    rt::OneshotSender<Reply> dropped;
    std::lock_guard lock(m);
    if (!id) {
      if (init_slot) dropped = std::move(*init_slot);
      init_slot.reset();
    } else if (auto it = pending.find(*id); it != pending.end()) {
      dropped = std::move(it->second);
      pending.erase(it);
    }
  }

  static bool answers_nothing(const Reply& reply) {
    if (std::holds_alternative<Version>(reply.body)) return true;
    const auto* big = std::get_if<TooLarge>(&reply.body);
    return big && big->type == fxp::kVersion;
  }

  // Reader: hands a reply to its slot.
  void deliver(Reply reply) {
    rt::OneshotSender<Reply> slot;
    {
      std::lock_guard lock(m);
      if (init_slot) {
        slot = std::move(*init_slot);
        init_slot.reset();
      } else if (answers_nothing(reply)) {
        // A VERSION that answers nothing.
      } else if (auto it = pending.find(reply.id); it != pending.end()) {
        slot = std::move(it->second);
        pending.erase(it);
      }
    }
    if (!slot) {
      KV_LOG(log::Level::Debug, kTarget,
             "ignoring reply for completed or cancelled request " + std::to_string(reply.id));
      return;
    }
    (void)slot.send(std::move(reply));
  }

  // The reader has stopped: every waiting request fails with "sender dropped".
  void end() {
    std::unordered_map<std::uint32_t, rt::OneshotSender<Reply>> dropped;
    std::optional<rt::OneshotSender<Reply>> dropped_init;
    std::lock_guard lock(m);
    ended = true;
    dropped.swap(pending);
    dropped_init.swap(init_slot);
  }
};

}  // namespace detail

namespace {

using Stream = ssh::ByteStream;

void dispatch(detail::Core& core, std::vector<std::uint8_t> payload) {
  Reply reply;
  try {
    reply = decode_reply(payload);
  } catch (const Error& e) {
    // The request it answers ends by its deadline.
    if (log::enabled(log::Level::Debug, kTarget)) {
      const auto id = peek_reply_id(payload);
      log::write(log::Level::Debug, kTarget,
                 "dropping an undecodable reply" + (id ? " to request " + std::to_string(*id) : std::string()) +
                     ": " + e.debug());
    }
    return;
  }
  core.deliver(std::move(reply));
}

asio::awaitable<void> read_loop(Stream& stream, detail::Core& core) {
  PacketFramer framer;
  for (;;) {
    std::size_t n = 0;
    try {
      n = co_await stream.read_some(framer.buffer());
    } catch (const ssh::StreamError& e) {
      KV_LOG(log::Level::Debug, kTarget, "sftp reader: " + e.error().debug());
      co_return;
    }
    if (n == 0) co_return;
    auto framed = framer.commit(n);
    if (!framed) continue;
    if (auto* payload = std::get_if<std::vector<std::uint8_t>>(&*framed)) {
      dispatch(core, std::move(*payload));
      continue;
    }
    // Over the length cap: its request fails now; the rest of its bytes are dropped.
    const auto& big = std::get<OversizedPacket>(*framed);
    KV_LOG(log::Level::Debug, kTarget,
           "dropping a reply of " + std::to_string(big.length) + " bytes to request " + std::to_string(big.id));
    core.deliver(Reply{big.id, TooLarge{big.type, big.length}});
  }
}

asio::awaitable<bool> write_all(Stream& stream, std::span<const std::uint8_t> bytes) {
  try {
    while (!bytes.empty()) {
      const std::size_t n = co_await stream.write_some(bytes);
      if (n == 0) co_return false;
      bytes = bytes.subspan(n);
    }
    co_await stream.flush();
  } catch (const ssh::StreamError& e) {
    KV_LOG(log::Level::Debug, kTarget, "sftp writer: " + e.error().debug());
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> write_loop(Stream& stream, rt::Receiver<Packet>& queue) {
  std::vector<std::uint8_t> batch;
  std::optional<Packet> next;
  for (;;) {
    // (No co_await inside a conditional expression: g++ 12 miscompiles that.)
    std::optional<Packet> packet;
    if (next) {
      packet = std::move(next);
      next.reset();
    } else {
      packet = co_await queue.recv();
    }
    bool end = !packet || packet->empty();
    if (!end && packet->size() < kSmallPacket && (next = queue.try_recv())) {
      // Small requests come in bursts (a read-ahead, acknowledgements): one write for
      // what is queued already. Large packets go out as they are, without a copy.
      batch.assign(packet->begin(), packet->end());
      while (next && next->size() < kSmallPacket && batch.size() < kWriteBatch) {
        if (next->empty()) {
          end = true;
          next.reset();
          break;
        }
        batch.insert(batch.end(), next->begin(), next->end());
        next = queue.try_recv();
      }
      if (!co_await write_all(stream, batch)) co_return;
    } else if (!end && !co_await write_all(stream, *packet)) {
      co_return;
    }
    if (end) {
      try {
        co_await stream.shutdown();
      } catch (const ssh::StreamError& e) {
        KV_LOG(log::Level::Debug, kTarget, "sftp writer shutdown: " + e.error().debug());
      }
      co_return;
    }
  }
}

asio::awaitable<void> drive(std::unique_ptr<Stream> stream, std::shared_ptr<detail::Core> core,
                            rt::Receiver<Packet> queue) {
  using namespace asio::experimental::awaitable_operators;
  try {
    co_await (read_loop(*stream, *core) || write_loop(*stream, queue));
  } catch (const std::exception& e) {
    KV_LOG(log::Level::Debug, kTarget, std::string("sftp session task: ") + e.what());
  }
  queue.close();
  core->end();
  // The stream is released here, which closes the channel under it.
}

}  // namespace

RawSession::RawSession(std::shared_ptr<detail::Core> core, rt::Sender<Packet> queue)
    : core_(std::move(core)), queue_(std::move(queue)) {}

RawSession::~RawSession() = default;

std::shared_ptr<RawSession> RawSession::start(const asio::any_io_executor& executor,
                                              std::unique_ptr<ssh::ByteStream> stream) {
  auto core = std::make_shared<detail::Core>();
  auto [tx, rx] = rt::unbounded_channel<Packet>();
  auto session = std::make_shared<RawSession>(core, std::move(tx));
  asio::co_spawn(asio::make_strand(executor), drive(std::move(stream), std::move(core), std::move(rx)),
                 asio::detached);
  return session;
}

RawSession::Pending RawSession::send(std::uint32_t id, Packet packet) {
  if (queue_.is_closed()) throw Error::unexpected_behavior("session closed");
  if (limits.max_packet_length && packet.size() > *limits.max_packet_length) {
    throw Error::limited("packet exceeds server limit");
  }
  auto [tx, rx] = rt::oneshot<Reply>();
  Pending pending{id, std::move(rx), Clock::now() + kRequestTimeout};
  if (!core_->add(id, std::move(tx))) throw Error::unexpected_behavior("sender dropped");
  if (!queue_.try_send(std::move(packet))) {
    core_->remove(id);
    throw Error::unexpected_behavior("SendError: channel closed");
  }
  return pending;
}

namespace {

// A reply refused for its length fails its request.
Reply accepted(Reply reply) {
  if (const auto* big = std::get_if<TooLarge>(&reply.body)) {
    throw Error::limited("reply of " + std::to_string(big->length) + " bytes exceeds the limit of " +
                         std::to_string(kMaxIncomingPacket));
  }
  return reply;
}

// Runs on a strand of its own, where the reply wait and the timer may race.
asio::awaitable<Reply> await_reply(std::shared_ptr<detail::Core> core, std::optional<std::uint32_t> id,
                                   rt::OneshotReceiver<Reply> reply, RawSession::Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  auto outcome = co_await (reply.recv() || timer.async_wait(asio::use_awaitable));
  if (outcome.index() == 0) {
    auto value = std::get<0>(std::move(outcome));
    if (!value) throw Error::unexpected_behavior("sender dropped");
    co_return accepted(std::move(*value));
  }
  core->remove(id);
  // A reply that came in just as the deadline passed still counts.
  if (auto late = reply.try_recv()) co_return accepted(std::move(*late));
  throw Error::timeout();
}

}  // namespace

asio::awaitable<Reply> RawSession::wait(Pending pending) {
  // A reply that is already there needs no race with the deadline (pipelined reads and
  // writes find theirs there often).
  bool gone = false;
  if (auto ready = pending.reply.try_recv(&gone)) co_return accepted(std::move(*ready));
  if (gone) throw Error::unexpected_behavior("sender dropped");
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex),
                                    await_reply(core_, pending.id, std::move(pending.reply), pending.deadline),
                                    asio::use_awaitable);
}

void RawSession::forget(const Pending& pending) { core_->remove(pending.id); }

asio::awaitable<Reply> RawSession::request(std::uint32_t id, Packet packet) {
  co_return co_await wait(send(id, std::move(packet)));
}

asio::awaitable<Reply> RawSession::init(Packet packet) {
  // Nothing but the end of the stream can have closed a session this young.
  auto [tx, rx] = rt::oneshot<Reply>();
  const auto deadline = Clock::now() + kRequestTimeout;
  if (!core_->add_init(std::move(tx)) || !queue_.try_send(std::move(packet))) {
    throw Error::unexpected_behavior("sender dropped");
  }
  auto ex = co_await asio::this_coro::executor;
  co_return co_await asio::co_spawn(asio::make_strand(ex), await_reply(core_, std::nullopt, std::move(rx), deadline),
                                    asio::use_awaitable);
}

bool RawSession::send_detached(Packet packet) {
  return static_cast<bool>(queue_.try_send(std::move(packet)));
}

void RawSession::close() {
  if (queue_.is_closed()) return;
  if (!queue_.try_send(Packet{})) throw Error::unexpected_behavior("SendError: channel closed");
}

bool RawSession::is_closed() const { return queue_.is_closed(); }

void RawSession::handle_closed() {
  std::uint64_t count = open_handles_.load();
  for (;;) {
    if (count == 0) {
      KV_LOG(log::Level::Warn, kTarget, "attempt to close more handles than exist");
      return;
    }
    if (open_handles_.compare_exchange_weak(count, count - 1)) return;
  }
}

bool RawSession::handle_limit_reached() const {
  return limits.max_open_handles && open_handles_.load() >= *limits.max_open_handles;
}

}  // namespace kv::sftp
