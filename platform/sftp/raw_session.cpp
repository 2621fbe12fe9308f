#include "sftp/raw_session.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <deque>
#include <unordered_map>
#include <utility>

#include "log/log.hpp"
#include "runtime/local_event.hpp"
#include "runtime/race.hpp"
#include "runtime/runtime.hpp"
#include "sftp/framer.hpp"

namespace kv::sftp {

namespace {
constexpr std::string_view kTarget = "kv::sftp";
// Queued small packets the writer gathers into one write, up to this many bytes.
constexpr std::size_t kSmallPacket = 4096;
constexpr std::size_t kWriteBatch = 64 * 1024;
using Stream = stream::ByteStream;
using Clock = RawSession::Clock;
}  // namespace

namespace detail {

using Slot = rt::LocalOneshotSender<Answer>;

// The carrier of the session's packets: the state its requests share (reply slots,
// deadlines, the writer queue) and the reader, writer and timer tasks, on the session's
// executor. Only ended() and closed() are read from other threads.
class Carrier {
 public:
  bool closed() const { return closed_.load(std::memory_order_acquire); }
  bool ended() const { return ended_.load(std::memory_order_acquire); }

  // Registers the reply slot of `id`, due at `deadline`.
  void add(std::uint32_t id, Slot slot, Clock::time_point deadline) {
    pending_.insert_or_assign(id, std::move(slot));
    add_deadline({deadline, id, false});
  }
  void add_init(Slot slot, Clock::time_point deadline) {
    init_slot_ = std::move(slot);
    add_deadline({deadline, 0, true});
  }
  void remove(std::uint32_t id) {
    pending_.erase(id);
    drop_settled();
  }
  void queue(Outgoing packet) {
    out_.push_back(std::move(packet));
    if (writer_wake_.waiting()) writer_wake_.notify();
  }
  // Every holder of the session is gone: the writer ends the stream once the queue is
  // empty.
  void holders_gone() {
    holders_gone_ = true;
    writer_wake_.notify();
  }

  asio::awaitable<void> read_loop(Stream& stream);
  asio::awaitable<void> write_loop(Stream& stream);
  asio::awaitable<void> timer_loop();
  // Returns once the session has failed as a whole (see fail()).
  asio::awaitable<void> until_failed() { co_await failed_wake_.wait(); }

  // The reader and the writer have stopped: the queue is closed, and every waiting
  // request fails with "sender dropped" (its slot goes). Also run when the session's
  // task is destroyed with its runtime.
  void end() {
    closed_.store(true, std::memory_order_release);
    auto dropped = std::move(pending_);
    pending_.clear();
    init_slot_.reset();
    deadlines_.clear();
    out_.clear();
    dropped.clear();
    ended_.store(true, std::memory_order_release);
  }

 private:
  struct Deadline {
    Clock::time_point at;
    std::uint32_t id;
    bool init;
  };

  void add_deadline(Deadline d) {
    // Deadlines come in the order of the requests, so the oldest is always first.
    deadlines_.push_back(d);
    if (!timer_armed_) timer_wake_.notify();
  }
  bool settled(const Deadline& d) const { return d.init ? !init_slot_ : !pending_.contains(d.id); }
  // Drops deadlines whose requests have their answer (or were given up) from the front.
  void drop_settled() {
    while (!deadlines_.empty() && settled(deadlines_.front())) deadlines_.pop_front();
  }
  // Fails the requests whose deadline has come.
  void expire(Clock::time_point now) {
    while (!deadlines_.empty() && deadlines_.front().at <= now) {
      const Deadline d = deadlines_.front();
      deadlines_.pop_front();
      Slot slot;
      if (d.init) {
        slot = std::move(init_slot_);
      } else if (auto it = pending_.find(d.id); it != pending_.end()) {
        slot = std::move(it->second);
        pending_.erase(it);
      }
      if (slot) (void)slot.send(Answer(Expired{}));
    }
  }

  // Hands the answer to a reply of `type` for request `id` to its slot: the first reply
  // answers INIT, whatever it is; any later VERSION answers nothing.
  void deliver(std::uint8_t type, std::uint32_t id, Answer answer) {
    Slot slot;
    if (init_slot_) {
      slot = std::move(init_slot_);
    } else if (type == fxp::kVersion) {
      // A VERSION that answers nothing.
    } else if (auto it = pending_.find(id); it != pending_.end()) {
      slot = std::move(it->second);
      pending_.erase(it);
    }
    if (!slot) {
      KV_LOG(log::Level::Debug, kTarget, "ignoring reply for completed or cancelled request " + std::to_string(id));
      return;
    }
    (void)slot.send(std::move(answer));
    drop_settled();
  }
  void deliver(Reply reply) {
    const std::uint8_t type = std::holds_alternative<Version>(reply.body) ? fxp::kVersion : 0;
    const std::uint32_t id = reply.id;
    deliver(type, id, Answer(std::move(reply)));
  }
  void dispatch(PacketFramer::Framed framed);
  void undecodable(Bytes payload, const Error& e);
  // The session fails as a whole: every waiting request fails with `e`, new ones find the
  // session closed, and the session's tasks end.
  void fail(const Error& e) {
    failed_ = true;
    closed_.store(true, std::memory_order_release);
    auto dropped = std::move(pending_);
    pending_.clear();
    for (auto& [id, slot] : dropped) (void)slot.send(Answer(e));
    if (init_slot_) (void)std::exchange(init_slot_, Slot{}).send(Answer(e));
    deadlines_.clear();
    failed_wake_.notify();
  }

  std::atomic<bool> closed_{false};
  std::atomic<bool> ended_{false};
  std::unordered_map<std::uint32_t, Slot> pending_;
  Slot init_slot_;
  std::deque<Deadline> deadlines_;
  bool timer_armed_ = false;
  rt::LocalEvent timer_wake_;
  std::deque<Outgoing> out_;
  rt::LocalEvent writer_wake_;
  bool holders_gone_ = false;
  bool failed_ = false;
  rt::LocalEvent failed_wake_;
};

void Carrier::dispatch(PacketFramer::Framed framed) {
  if (auto* data = std::get_if<DataPacket>(&framed)) {
    // The data stays in the buffer the framer filled: it is handed on as it is.
    deliver(Reply{data->id, Data{std::move(data->data)}});
    return;
  }
  if (const auto* big = std::get_if<OversizedPacket>(&framed)) {
    // Over the length cap: its request fails now; the rest of its bytes are dropped.
    KV_LOG(log::Level::Debug, kTarget,
           "dropping a reply of " + std::to_string(big->length) + " bytes to request " + std::to_string(big->id));
    deliver(big->type, big->id,
            Answer(Error::limited("reply of " + std::to_string(big->length) + " bytes exceeds the limit of " +
                                  std::to_string(kMaxIncomingPacket))));
    return;
  }
  const auto& payload = std::get<std::vector<std::uint8_t>>(framed);
  Reply reply;
  try {
    reply = decode_reply(payload);
  } catch (const Error& e) {
    undecodable(payload, e);
    return;
  }
  deliver(std::move(reply));
}

void Carrier::undecodable(Bytes payload, const Error& e) {
  KV_LOG(log::Level::Debug, kTarget, "undecodable reply: " + e.debug());
  const std::uint8_t type = payload.empty() ? 0 : payload[0];
  if (init_slot_) {
    // Whatever comes first answers INIT; only a VERSION is the answer expected.
    deliver(type, 0, Answer(type == fxp::kVersion || payload.empty() ? e : Error::unexpected_packet()));
  } else if (type == fxp::kVersion) {
    // Answers nothing.
  } else if (const auto id = peek_reply_id(payload)) {
    // Its request fails now, with what could not be decoded; the session goes on.
    deliver(type, *id, Answer(e));
  } else {
    // Which request it answers is unknown, so none would learn of it before its deadline:
    // the session cannot be trusted to match replies any more.
    fail(Error::bad_message("a reply of " + std::to_string(payload.size()) + " bytes carries no request id"));
  }
}

asio::awaitable<void> Carrier::read_loop(Stream& stream) {
  PacketFramer framer;
  try {
    // The bytes are framed where the stream has them (for a channel, in the decrypted
    // packet itself, on the session's own reading pass).
    co_await stream.read_all([this, &framer](std::span<const std::uint8_t> input) {
      try {
        while (!failed_) {
          auto framed = framer.next(input);
          if (!framed) break;
          dispatch(std::move(*framed));
        }
      } catch (const std::exception& e) {
        // Out of memory: these bytes are lost, and the requests they answer end by
        // their deadlines; the stream under the session is not to fail for it.
        KV_LOG(log::Level::Debug, kTarget, std::string("sftp reader: ") + e.what());
      }
    });
  } catch (const stream::StreamError& e) {
    KV_LOG(log::Level::Debug, kTarget, "sftp reader: " + e.error().debug());
  }
}

namespace {

// Writes all of `bytes` and flushes; false once the stream has failed.
asio::awaitable<bool> write_and_flush(Stream& stream, std::span<const std::uint8_t> bytes) {
  try {
    co_await stream::write_all(stream, bytes);
    co_await stream.flush();
  } catch (const stream::StreamError& e) {
    KV_LOG(log::Level::Debug, kTarget, "sftp writer: " + e.error().debug());
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> end_sending(Stream& stream) {
  try {
    co_await stream.shutdown();
  } catch (const stream::StreamError& e) {
    KV_LOG(log::Level::Debug, kTarget, "sftp writer shutdown: " + e.error().debug());
  }
}

}  // namespace

asio::awaitable<void> Carrier::write_loop(Stream& stream) {
  std::vector<std::uint8_t> batch;
  for (;;) {
    if (out_.empty()) {
      if (holders_gone_) break;
      co_await writer_wake_.wait();
      continue;
    }
    Outgoing packet = std::move(out_.front());
    out_.pop_front();
    bool end = packet.empty();
    if (!end && packet.size() < kSmallPacket && !out_.empty() && out_.front().size() < kSmallPacket) {
      // Small requests come in bursts (a read-ahead, acknowledgements): one write for
      // what is queued already. Large packets go out as they are, without a copy.
      batch.assign(packet.bytes().begin(), packet.bytes().end());
      while (!out_.empty() && out_.front().size() < kSmallPacket && batch.size() < kWriteBatch) {
        const Outgoing next = std::move(out_.front());
        out_.pop_front();
        if (next.empty()) {
          end = true;
          break;
        }
        batch.insert(batch.end(), next.bytes().begin(), next.bytes().end());
      }
      if (!co_await write_and_flush(stream, batch)) co_return;
    } else if (!end && !co_await write_and_flush(stream, packet.bytes())) {
      co_return;
    }
    if (end) break;
  }
  co_await end_sending(stream);
}

asio::awaitable<void> Carrier::timer_loop() {
  // The timer lives in this task's frame, so it goes with the task (and with the
  // runtime, if the runtime goes first).
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    drop_settled();
    if (deadlines_.empty()) {
      timer_armed_ = false;
      co_await timer_wake_.wait();
      continue;
    }
    // Armed for the oldest request; newer ones are due later, so requests that come
    // meanwhile need no change to it.
    timer_armed_ = true;
    timer.expires_at(deadlines_.front().at);
    asio::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;  // cancelled: the session is ending
    expire(Clock::now());
  }
}

}  // namespace detail

namespace {

asio::awaitable<void> drive(std::shared_ptr<detail::Carrier> carrier, std::unique_ptr<Stream> stream) {
  // Ends the session even when this task is destroyed with its runtime.
  struct Finish {
    detail::Carrier* carrier;
    ~Finish() { carrier->end(); }
  } finish{carrier.get()};
  try {
    co_await rt::race(carrier->read_loop(*stream), carrier->write_loop(*stream), carrier->timer_loop(),
                      carrier->until_failed());
  } catch (const std::exception& e) {
    KV_LOG(log::Level::Debug, kTarget, std::string("sftp session task: ") + e.what());
  }
  carrier->end();
  // The stream is released here, which closes the channel under it.
}

}  // namespace

RawSession::RawSession(asio::any_io_executor executor, std::shared_ptr<detail::Carrier> carrier,
                       std::chrono::milliseconds request_timeout)
    : executor_(std::move(executor)), carrier_(std::move(carrier)), request_timeout_(request_timeout) {}

RawSession::~RawSession() {
  run_here([carrier = carrier_] { carrier->holders_gone(); });
}

std::shared_ptr<RawSession> RawSession::start(const asio::any_io_executor& executor,
                                              std::unique_ptr<stream::ByteStream> stream,
                                              std::chrono::milliseconds request_timeout) {
  auto carrier = std::make_shared<detail::Carrier>();
  auto session = std::make_shared<RawSession>(executor, carrier, request_timeout);
  asio::co_spawn(executor, drive(std::move(carrier), std::move(stream)), asio::detached);
  return session;
}

bool RawSession::here() const { return rt::running_in_this_thread(executor_); }

RawSession::Pending RawSession::send(std::uint32_t id, Outgoing packet) {
  if (carrier_->closed()) throw Error::unexpected_behavior("session closed");
  if (limits.max_packet_length && packet.size() > *limits.max_packet_length) {
    throw Error::limited("packet exceeds server limit");
  }
  auto [tx, rx] = rt::local_oneshot<detail::Answer>();
  carrier_->add(id, std::move(tx), Clock::now() + request_timeout_);
  carrier_->queue(std::move(packet));
  return Pending{id, std::move(rx)};
}

asio::awaitable<Reply> RawSession::wait(Pending pending) {
  auto answer = co_await pending.reply.recv();
  if (!answer) throw Error::unexpected_behavior("sender dropped");
  if (std::holds_alternative<detail::Expired>(*answer)) throw Error::timeout();
  if (auto* failure = std::get_if<Error>(&*answer)) throw std::move(*failure);
  co_return std::get<Reply>(std::move(*answer));
}

void RawSession::forget(const Pending& pending) { carrier_->remove(pending.id); }

asio::awaitable<Reply> RawSession::request(std::uint32_t id, Outgoing packet) {
  // (Built in a local first: g++ 12 mishandles temporaries inside co_await operands.)
  Pending pending = send(id, std::move(packet));
  co_return co_await wait(std::move(pending));
}

asio::awaitable<Reply> RawSession::init(Outgoing packet) {
  // Nothing but the end of the stream can have closed a session this young.
  if (carrier_->closed()) throw Error::unexpected_behavior("sender dropped");
  auto [tx, rx] = rt::local_oneshot<detail::Answer>();
  carrier_->add_init(std::move(tx), Clock::now() + request_timeout_);
  carrier_->queue(std::move(packet));
  // (Built in a local first: g++ 12 destroys a temporary inside a co_await operand once
  // more after the awaited call, with its reply slot already gone.)
  Pending pending{0, std::move(rx)};
  co_return co_await wait(std::move(pending));
}

bool RawSession::send_detached(Outgoing packet) {
  if (carrier_->closed()) return false;
  carrier_->queue(std::move(packet));
  return true;
}

void RawSession::close() {
  run_here([carrier = carrier_] {
    if (!carrier->closed()) carrier->queue(Outgoing{});
  });
}

bool RawSession::is_closed() const { return carrier_->closed(); }

bool RawSession::ended() const { return carrier_->ended(); }

void RawSession::handle_closed() {
  if (open_handles_ == 0) {
    KV_LOG(log::Level::Warn, kTarget, "attempt to close more handles than exist");
    return;
  }
  --open_handles_;
}

bool RawSession::handle_limit_reached() const {
  return limits.max_open_handles && open_handles_ >= *limits.max_open_handles;
}

}  // namespace kv::sftp
