// The session driver: one core per connection, on the executor of its stream, that owns
// the transport and the user-authentication and connection engines. Four tasks run it,
// all on that one thread, so every hand-off between them is a plain call or a
// same-thread post:
//   the reader   reads straight into the transport's buffer, processes every complete
//                packet at once (deliveries to channel queues, handler events), and
//                asks the handler before each read whether it may go on;
//   the writer   writes each batch of output whole (the transport's buffer is swapped
//                out, not copied) while the reader goes on;
//   the timer    one timer for the earliest deadline (keepalive, re-key, the wait for
//                "server-sig-algs", inactivity), moved as deadlines move;
//   the main     waits for the end, stops the others and runs the end steps.
// Handle and Channel calls run on the same thread and call into the core directly.
#include "ssh/session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <map>
#include <unordered_map>

#include "error/debug.hpp"
#include "log/log.hpp"
#include "runtime/local_oneshot.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/connection_engine.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/ident.hpp"
#include "ssh/keepalive.hpp"
#include "ssh/packet_sealer.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth_messages.hpp"
#include "ssh/userauth_engine.hpp"

namespace kv::ssh {

namespace detail {
SessionLink::~SessionLink() {
  auto c = core;
  c->run_on_session([c] { c->links_gone(); });
}
}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;
using stream::ByteStream;
using stream::StreamError;
using stream::write_all;

// Reads: the size of one read while data flows, and while the connection idles (so an
// idle connection keeps no large buffer).
constexpr std::size_t kReadSizeMax = 256 * 1024;
constexpr std::size_t kReadSizeIdle = 4 * 1024;
// Channel writers wait while this much output is not yet written.
constexpr std::size_t kOutputHighWater = 1024 * 1024;
// Write buffers larger than this are let go once the writer has had nothing to write for
// kWriteBufferLinger: kept while data flows (a bulk upload reuses them, rather than
// growing new ones after every pause for the server's window), gone from a quiet one.
constexpr std::size_t kKeepWriteBuffer = 16 * 1024;
constexpr std::chrono::seconds kWriteBufferLinger{2};

struct KexDone {
  std::vector<std::uint8_t> session_id;
};

// End of stream inside the session's exact reads.
err::IoError early_eof() { return err::IoError::custom_text(err::ErrorKind::UnexpectedEof, "early eof"); }

// Our ACKs go out at once: a server under Nagle holds a small message back until the
// one before it is acknowledged, and a delayed ACK would cost each such exchange 40 ms.
// Linux turns quick ACKs off again on its own, so this is re-armed after reads.
void quick_ack(int fd) {
#ifdef TCP_QUICKACK
  if (fd < 0) return;
  int one = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#else
  (void)fd;
#endif
}

class Core final : public detail::SessionCore, public MessageSink, public std::enable_shared_from_this<Core> {
 public:
  Core(asio::any_io_executor ex, std::shared_ptr<const Config> config, std::shared_ptr<ByteStream> stream,
       std::shared_ptr<Handler> handler, std::string server_id, std::vector<std::uint8_t> leftover)
      : SessionCore(ex),
        config_(std::move(config)),
        stream_(std::move(stream)),
        handler_(std::move(handler)),
        transport_(config_, std::move(server_id)),
        auth_(*this),
        conn_(*this, config_->window_size, config_->maximum_packet_size),
        keepalive_(config_->keepalive_interval, config_->keepalive_max),
        timer_(ex, Clock::time_point::max()),
        leftover_(std::move(leftover)) {}

  void set_link(std::weak_ptr<detail::SessionLink> link) { link_ = std::move(link); }
  void set_socket(int fd) { socket_fd_ = fd; }
  // After run(): the handler and the stream go (the stream's release runs here).
  void release_state() {
    handler_.reset();
    stream_.reset();
  }
  rt::LocalOneshotReceiver<KexDone> kex_done() {
    auto [tx, rx] = rt::local_oneshot<KexDone>();
    kex_done_ = std::move(tx);
    return std::move(rx);
  }

  // The session: returns its own failure (for a start still waiting), nullptr when it
  // ended without one.
  asio::awaitable<std::exception_ptr> run();

  // MessageSink: the engines' messages go to the transport, and the writer is told.
  void send(std::span<const std::uint8_t> payload) override {
    check_size(payload.size());
    transport_.send(payload);
    writer_wake_.notify();
  }
  void send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    check_size(head.size() + tail.size());
    transport_.send(head, tail);
    writer_wake_.notify();
  }
  std::uint64_t send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override {
    check_size(head.size() + tail.size());
    const std::uint64_t request = transport_.send_request(head, tail);
    writer_wake_.notify();
    return request;
  }
  void answered(std::uint64_t request) override { transport_.answered(request); }

  // SessionCore.
  asio::awaitable<std::optional<AuthReply>> authenticate(AuthKind kind, crypto::SecretBytes message) override;
  asio::awaitable<std::optional<std::vector<std::string>>> server_sig_algs() override;
  asio::awaitable<Channel> open_channel(std::shared_ptr<detail::SessionLink> link, std::string type,
                                        std::vector<std::uint8_t> type_data) override;
  asio::awaitable<std::optional<detail::GlobalReply>> forward(bool cancel, std::string address,
                                                              std::uint32_t port) override;
  void disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) override;
  void channel_request(ChannelId id, std::string_view name, bool want_reply,
                       std::span<const std::uint8_t> fields) override;
  void channel_eof(ChannelId id) override;
  void channel_close(ChannelId id) override;
  asio::awaitable<std::size_t> channel_data(detail::ChannelEndpoint& endpoint, std::span<const std::uint8_t> data,
                                            bool all, std::size_t step) override;
  void channel_released(ChannelId id) override;
  void links_gone() override;

 private:
  static void check_size(std::size_t n) {
    if (n > kMaxSealedPayload) throw Error::message_too_large(n, kMaxSealedPayload);
  }
  void require_open() const {
    if (ending_) throw Error::send_error();
  }
  // The first end wins; the main task does the rest.
  void end(std::exception_ptr failure) {
    if (ending_) return;
    ending_ = true;
    failure_ = std::move(failure);
    end_wake_.notify();
  }
  // Runs a protocol step of a caller: a failure that is the session's (not the
  // caller's argument) ends the session.
  template <typename F>
  void session_step(F f);

  asio::awaitable<void> reader();
  asio::awaitable<void> writer();
  asio::awaitable<void> timers();
  asio::awaitable<void> process_input();
  // `payload` is in the transport's buffer, which nothing changes before this returns
  // (only the reader, which awaits it, reads or polls).
  asio::awaitable<void> on_payload(std::span<const std::uint8_t> payload, std::uint32_t sequence);
  asio::awaitable<void> on_delivery(ConnectionDelivery d);
  asio::awaitable<void> deliver(detail::ChannelEndpoint& endpoint, ChannelMsg message);
  void drain_auth_events();
  void answer_sig_algs_queries();
  void on_timers(Clock::time_point now);
  // Liveness: what the server sent counts once it has been decoded.
  void note_received();
  std::optional<Clock::time_point> next_deadline() const;
  // A deadline may have come nearer: the timer looks again.
  void deadlines_moved();
  void finish();

  std::shared_ptr<const Config> config_;
  std::shared_ptr<ByteStream> stream_;
  std::shared_ptr<Handler> handler_;
  Transport transport_;
  UserauthEngine auth_;
  ConnectionEngine conn_;
  Keepalive keepalive_;
  asio::steady_timer timer_;
  Clock::time_point armed_ = Clock::time_point::max();
  std::vector<std::uint8_t> leftover_;
  std::weak_ptr<detail::SessionLink> link_;
  rt::LocalOneshotSender<KexDone> kex_done_;

  bool ending_ = false;  // end() was called: no new requests
  std::exception_ptr failure_;
  std::optional<DisconnectReceived> received_;
  bool first_kex_done_ = false;
  std::optional<keys::PublicKey> first_host_key_;
  Clock::time_point last_activity_ = Clock::now();
  std::uint64_t packets_seen_ = 0;  // transport_.packets_received() at the last note_received()

  rt::LocalEvent end_wake_;
  rt::LocalEvent writer_wake_;
  rt::LocalEvent resume_reading_;
  bool writer_stop_ = false;
  int running_ = 0;  // reader, writer and timer tasks still running
  rt::LocalEvent task_ended_;
  asio::cancellation_signal reader_cancel_;
  asio::cancellation_signal writer_cancel_;
  WireBytes writing_;
  std::optional<Clock::time_point> release_buffers_at_;  // set while the parked writer holds large buffers
  std::size_t read_size_ = kReadSizeIdle;
  int socket_fd_ = -1;

  std::uint64_t next_ticket_ = 1;
  std::unordered_map<std::uint64_t, rt::LocalOneshotSender<AuthReply>> auth_replies_;
  std::unordered_map<std::uint64_t, rt::LocalOneshotSender<detail::GlobalReply>> global_replies_;
  std::deque<std::pair<Clock::time_point, rt::LocalOneshotSender<std::vector<std::string>>>> sig_algs_queries_;
  struct Endpoint {
    std::shared_ptr<detail::ChannelEndpoint> shared;
    rt::LocalOneshotSender<detail::OpenResult> open_reply;  // until the server answers our open
  };
  std::map<ChannelId, Endpoint> endpoints_;
  std::vector<ChannelId> room_waiters_;  // channels whose writers wait for the output to drain
};

template <typename F>
void Core::session_step(F f) {
  try {
    f();
  } catch (const Error& e) {
    if (e.code() == ErrorCode::MessageTooLarge) throw;
    end(std::current_exception());
    throw Error::send_error();
  } catch (...) {
    end(session_failure(std::current_exception()));
    throw Error::send_error();
  }
}

// ---- the tasks ----

asio::awaitable<std::exception_ptr> Core::run() {
  auto self = shared_from_this();
  auto ex = executor();
  // Ends the session even when this task is destroyed with its runtime; the handler and
  // the stream go with it then too (a channel the handler keeps holds the session).
  struct Finish {
    Core* core;
    ~Finish() {
      core->finish();
      core->release_state();
    }
  } finish_guard{this};

  transport_.start(Clock::now());
  transport_.feed(leftover_);
  leftover_ = {};
  writer_wake_.notify();

  running_ = 3;
  auto done = [self](std::exception_ptr) {
    --self->running_;
    self->task_ended_.notify();
  };
  asio::co_spawn(ex, reader(), asio::bind_cancellation_slot(reader_cancel_.slot(), done));
  asio::co_spawn(ex, writer(), asio::bind_cancellation_slot(writer_cancel_.slot(), done));
  asio::co_spawn(ex, timers(), done);

  while (!ending_) co_await end_wake_.wait();

  // Stop the others: the reader at once; the writer after the last output when the
  // session ends without a failure (a DISCONNECT of ours must go out), at once after
  // one. The last output has the end's grace to go out: a server that reads nothing
  // more (its window shut, our send buffer full) does not hold the end, and the writer
  // is then stopped as after a failure.
  reader_cancel_.emit(asio::cancellation_type::all);
  resume_reading_.notify();
  timer_.cancel();
  writer_stop_ = true;
  asio::steady_timer grace(ex, config_->end_grace);
  if (failure_) {
    transport_.output().clear();
    writer_cancel_.emit(asio::cancellation_type::all);
  } else {
    grace.async_wait([self](const asio::error_code& ec) {
      if (!ec && self->running_ > 0) self->writer_cancel_.emit(asio::cancellation_type::all);
    });
  }
  writer_wake_.notify();
  while (running_ > 0) co_await task_ended_.wait();
  grace.cancel();

  KV_LOG(kv::log::Level::Trace, kLogTarget, "disconnected");
  finish();
  std::exception_ptr failure = failure_;
  try {
    co_await stream_->shutdown();
  } catch (...) {
    // The end is reported as it came all the same: a stream that will not end its
    // sending side changes nothing for the caller.
    KV_LOG(kv::log::Level::Debug, kLogTarget,
           "stream shutdown failed " + handler_->render_failure(session_failure(std::current_exception())));
  }
  if (!failure) {
    SessionEnd end;
    end.received = received_;
    try {
      handler_->disconnected(end);
    } catch (...) {
      co_return std::current_exception();
    }
    co_return nullptr;
  }
  if (!first_kex_done_) {
    KV_LOG(kv::log::Level::Debug, kLogTarget, "disconnected during handshake " + handler_->render_failure(failure));
    co_return failure;
  }
  KV_LOG(kv::log::Level::Debug, kLogTarget, "disconnected " + handler_->render_failure(failure));
  SessionEnd end;
  end.failure = failure;
  try {
    handler_->disconnected(end);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return std::make_exception_ptr(Error::disconnect());
}

// The end of the session's state: requests still waiting fail (their reply paths go),
// every channel queue ends, writers waiting on a window wake up to fail.
void Core::finish() {
  ending_ = true;
  mark_ended();
  kex_done_.reset();
  auth_replies_.clear();
  global_replies_.clear();
  sig_algs_queries_.clear();
  auto endpoints = std::move(endpoints_);
  endpoints_.clear();
  for (auto& [id, e] : endpoints) {
    e.open_reply.reset();
    e.shared->queue.reset();
    e.shared->wake.notify();
  }
}

asio::awaitable<void> Core::reader() {
  try {
    co_await process_input();
    while (!ending_) {
      if (handler_->pause_reading([weak = weak_from_this()] {
            auto core = weak.lock();
            if (!core) return;
            core->run_on_session([core] { core->resume_reading_.notify(); });
          })) {
        co_await resume_reading_.wait();
        continue;
      }
      auto buffer = transport_.read_buffer(read_size_);
      const std::size_t n = co_await stream_->read_some(buffer);
      if (ending_) break;
      if (n == 0) {
        // A packet failure the transport still holds back is what ends the session.
        transport_.end_of_stream();
        throw StreamError(early_eof());
      }
      transport_.commit_read(n);
      // Larger reads while data flows, small ones again when it stops.
      bool slowed = false;
      if (n == buffer.size() && read_size_ < kReadSizeMax) {
        read_size_ *= 2;
      } else if (n < buffer.size() / 4 && read_size_ > kReadSizeIdle) {
        read_size_ /= 2;
        slowed = read_size_ == kReadSizeIdle;
      }
      if (socket_fd_ >= 0) quick_ack(socket_fd_);
      co_await process_input();
      const auto now = Clock::now();
      // Back to small reads: the large buffer of the busy time goes (once emptied).
      if (slowed) transport_.release_read_buffer();
      if (transport_.rekey_due(now)) transport_.start_rekey(now);
      writer_wake_.notify();
    }
  } catch (const std::system_error& e) {
    if (!(ending_ && e.code() == asio::error::operation_aborted)) end(session_failure(std::current_exception()));
  } catch (...) {
    end(session_failure(std::current_exception()));
  }
}

asio::awaitable<void> Core::writer() {
  try {
    for (;;) {
      while (transport_.output().empty()) {
        if (writer_stop_) co_return;
        if (!release_buffers_at_ &&
            (writing_.capacity() > kKeepWriteBuffer || transport_.output().capacity() > kKeepWriteBuffer)) {
          release_buffers_at_ = Clock::now() + kWriteBufferLinger;
          deadlines_moved();
        }
        co_await writer_wake_.wait();
      }
      writing_.clear();
      writing_.swap(transport_.output());
      // Data flows: the buffers stay. (Small writes, a keepalive say, do not hold them.)
      if (writing_.size() > kKeepWriteBuffer) release_buffers_at_.reset();
      co_await write_all(*stream_, writing_);
      co_await stream_->flush();
      last_activity_ = Clock::now();
      for (ChannelId id : std::exchange(room_waiters_, {})) {
        if (auto it = endpoints_.find(id); it != endpoints_.end()) it->second.shared->wake.notify();
      }
    }
  } catch (const std::system_error& e) {
    if (!(ending_ && e.code() == asio::error::operation_aborted)) end(session_failure(std::current_exception()));
  } catch (...) {
    end(session_failure(std::current_exception()));
  }
}

asio::awaitable<void> Core::timers() {
  try {
    while (!ending_) {
      const auto deadline = next_deadline().value_or(Clock::time_point::max());
      armed_ = deadline;
      timer_.expires_at(deadline);
      asio::error_code ec;
      co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      armed_ = Clock::time_point::max();
      if (ending_) break;
      if (ec) continue;  // moved: look again
      on_timers(Clock::now());
      writer_wake_.notify();
    }
  } catch (...) {
    end(session_failure(std::current_exception()));
  }
}

void Core::deadlines_moved() {
  const auto d = next_deadline();
  if (d && *d < armed_) timer_.cancel();
}

std::optional<Clock::time_point> Core::next_deadline() const {
  std::optional<Clock::time_point> d;
  auto take = [&](std::optional<Clock::time_point> t) {
    if (t && (!d || *t < *d)) d = t;
  };
  take(keepalive_.deadline());
  take(transport_.rekey_deadline());
  if (!sig_algs_queries_.empty()) take(sig_algs_queries_.front().first);
  if (config_->inactivity_timeout && first_kex_done_) take(last_activity_ + *config_->inactivity_timeout);
  take(release_buffers_at_);
  return d;
}

void Core::on_timers(Clock::time_point now) {
  switch (keepalive_.on_timer(now)) {
    case Keepalive::Action::Timeout: throw Error(ErrorCode::KeepaliveTimeout);
    case Keepalive::Action::SendRequest: conn_.keepalive(); break;
    case Keepalive::Action::None: break;
  }
  if (config_->inactivity_timeout && first_kex_done_ && now >= last_activity_ + *config_->inactivity_timeout) {
    throw Error(ErrorCode::InactivityTimeout);
  }
  while (!sig_algs_queries_.empty() && sig_algs_queries_.front().first <= now) {
    sig_algs_queries_.front().second.send(transport_.server_sig_algs().value_or(std::vector<std::string>{}));
    sig_algs_queries_.pop_front();
  }
  if (transport_.rekey_due(now)) transport_.start_rekey(now);
  if (release_buffers_at_ && now >= *release_buffers_at_) {
    release_buffers_at_.reset();
    // Only from a writer parked with nothing to write (a running write uses `writing_`);
    // otherwise it looks again when it next parks.
    if (writer_wake_.waiting() && transport_.output().empty()) {
      WireBytes().swap(writing_);
      WireBytes().swap(transport_.output());
    }
  }
}

// ---- incoming ----

void Core::note_received() {
  if (transport_.packets_received() == packets_seen_) return;
  packets_seen_ = transport_.packets_received();
  const auto now = Clock::now();
  last_activity_ = now;
  keepalive_.traffic(now);
}

asio::awaitable<void> Core::process_input() {
  while (!ending_) {
    auto event = transport_.poll();
    // Bytes that decode to nothing (the rest of a packet, or a failed packet that is
    // still being drained) say nothing about the server.
    note_received();
    if (!event) co_return;
    switch (event->kind) {
      case TransportEvent::Kind::Payload: co_await on_payload(event->payload, event->sequence); break;
      case TransportEvent::Kind::CheckHostKey: {
        keys::PublicKey key = verify_host_key(event->check);
        if (first_kex_done_) {
          // A re-key: the server must still be the one the handler accepted.
          if (key.key_data() != first_host_key_->key_data()) throw Error::kex_failed("host key changed on re-key");
        } else {
          // What we have sent so far (our init) goes out while we wait for the answer.
          writer_wake_.notify();
          const bool accepted = co_await handler_->check_server_key(key);
          if (!accepted) throw Error(ErrorCode::UnknownKey);
          first_host_key_.emplace(std::move(key));
        }
        transport_.host_key_accepted();
        break;
      }
      case TransportEvent::Kind::KexDone:
        if (event->first) {
          first_kex_done_ = true;
          last_activity_ = Clock::now();
          auth_.start();
          kex_done_.send(KexDone{transport_.session_id()});
        }
        deadlines_moved();
        break;
      case TransportEvent::Kind::ExtInfo: answer_sig_algs_queries(); break;
      case TransportEvent::Kind::Unimplemented: co_await on_delivery(conn_.on_unimplemented(event->request)); break;
      case TransportEvent::Kind::Disconnected:
        received_ = std::move(event->disconnect);
        end(nullptr);
        co_return;
    }
  }
}

asio::awaitable<void> Core::on_payload(std::span<const std::uint8_t> payload, std::uint32_t sequence) {
  const std::uint8_t message = payload[0];
  if (message == kMsgServiceAccept || (message >= 50 && message <= 79)) {
    auth_.on_message(payload);
    drain_auth_events();
    co_return;
  }
  if (message >= kMsgGlobalRequest && message <= kMsgChannelFailure) {
    // The delivery may point into the payload.
    ConnectionDelivery d = conn_.on_message(payload);
    co_await on_delivery(std::move(d));
    co_return;
  }
  transport_.send_unimplemented(sequence);
}

void Core::drain_auth_events() {
  while (auto e = auth_.poll()) {
    switch (e->kind) {
      case UserauthEngine::Event::Kind::Reply:
        if (auto it = auth_replies_.find(e->ticket); it != auth_replies_.end()) {
          it->second.send(std::move(e->reply));
          auth_replies_.erase(it);
        }
        break;
      case UserauthEngine::Event::Kind::Banner: handler_->auth_banner(e->banner); break;
      case UserauthEngine::Event::Kind::Authenticated:
        transport_.enable_delayed_compression();
        conn_.set_authenticated();
        // A server may drop a client that sends a global request before its login
        // (RFC 4252 section 6): keepalives start now; the start's deadline covers the time
        // before.
        keepalive_.start(Clock::now());
        deadlines_moved();
        break;
    }
  }
}

void Core::answer_sig_algs_queries() {
  if (!transport_.server_sig_algs()) return;
  while (!sig_algs_queries_.empty()) {
    sig_algs_queries_.front().second.send(*transport_.server_sig_algs());
    sig_algs_queries_.pop_front();
  }
}

asio::awaitable<void> Core::deliver(detail::ChannelEndpoint& endpoint, ChannelMsg message) {
  // A full queue makes the whole session wait for its consumer; a closed or
  // discarding one drops the message.
  if (!endpoint.queue.try_send_or_full(message)) co_await endpoint.queue.send(std::move(message));
}

asio::awaitable<void> Core::on_delivery(ConnectionDelivery d) {
  // Endpoints leave the table only here (the reader) and at the end, after the reader:
  // a pointer stays good across a wait for room in its queue.
  auto shared_of = [this](ChannelId id) -> detail::ChannelEndpoint* {
    auto it = endpoints_.find(id);
    return it == endpoints_.end() ? nullptr : it->second.shared.get();
  };
  if (auto* data = std::get_if<delivery::Data>(&d)) {
    if (auto ep = shared_of(data->id)) {
      if (!data->code && ep->data_sink) {
        // Its holder takes the bytes from here: no message is built.
        ep->data_sink(data->data);
      } else if (!ep->queue.discarding()) {
        // A message nobody will see is not built at all.
        // (Messages are built in a local first: g++ 12 mishandles temporaries inside
        // co_await operands.)
        std::vector<std::uint8_t> copy(data->data.begin(), data->data.end());
        ChannelMsg m = data->code ? ChannelMsg(msg::ExtendedData{*data->code, std::move(copy)})
                                  : ChannelMsg(msg::Data{std::move(copy)});
        co_await deliver(*ep, std::move(m));
      }
    }
    // The payload's block, for a handler that keeps the bytes (no copy).
    const rt::BlockRef block = transport_.payload_block(data->data);
    if (data->code) {
      handler_->channel_extended_data(data->id, *data->code, data->data, block);
    } else {
      handler_->channel_data(data->id, data->data, block);
    }
    conn_.consumed(data->id, data->data.size());
    co_return;
  }
  if (auto* eof = std::get_if<delivery::Eof>(&d)) {
    if (auto ep = shared_of(eof->id)) {
      ChannelMsg m = msg::Eof{};
      co_await deliver(*ep, std::move(m));
    }
    handler_->channel_eof(eof->id);
    co_return;
  }
  if (auto* closed = std::get_if<delivery::Closed>(&d)) {
    if (auto ep = shared_of(closed->id)) {
      ChannelMsg m = msg::Close{};
      co_await deliver(*ep, std::move(m));
      ep->queue.reset();
      ep->wake.notify();
      endpoints_.erase(closed->id);
    }
    handler_->channel_close(closed->id);
    co_return;
  }
  if (auto* notice = std::get_if<delivery::Notice>(&d)) {
    if (auto ep = shared_of(notice->id)) co_await deliver(*ep, std::move(notice->message));
    co_return;
  }
  if (auto* grown = std::get_if<delivery::WindowGrown>(&d)) {
    if (auto ep = shared_of(grown->id)) ep->wake.notify();
    co_return;
  }
  if (auto* ok = std::get_if<delivery::OpenConfirmed>(&d)) {
    auto it = endpoints_.find(ok->id);
    if (it == endpoints_.end() || it->second.open_reply.is_closed()) {
      // Nobody waits for this channel any more: close it again.
      conn_.close(ok->id);
      if (it != endpoints_.end()) endpoints_.erase(it);
      co_return;
    }
    it->second.open_reply.send(detail::OpenResult{true, 0, {}});
    co_return;
  }
  if (auto* failed = std::get_if<delivery::OpenFailed>(&d)) {
    if (auto it = endpoints_.find(failed->id); it != endpoints_.end()) {
      it->second.open_reply.send(detail::OpenResult{false, failed->reason, std::move(failed->description)});
      it->second.shared->queue.reset();
      endpoints_.erase(it);
    }
    co_return;
  }
  if (auto* opened = std::get_if<delivery::ServerOpened>(&d)) {
    auto link = link_.lock();
    if (!link) {
      conn_.close(opened->id);
      co_return;
    }
    auto [tx, rx] = rt::local_queue<ChannelMsg>(config_->channel_buffer_size);
    auto shared = std::make_shared<detail::ChannelEndpoint>();
    shared->id = opened->id;
    shared->queue = std::move(tx);
    endpoints_.emplace(opened->id, Endpoint{shared, {}});
    Channel channel(opened->id, std::move(link), std::move(shared), std::move(rx));
    auto& open = opened->open;
    if (open.type == "x11") {
      handler_->x11_channel_opened(std::move(channel), std::move(open.originator_address), open.originator_port);
    } else if (open.type == "forwarded-tcpip") {
      handler_->forwarded_tcpip_channel_opened(std::move(channel), std::move(open.connected_address),
                                               open.connected_port, std::move(open.originator_address),
                                               open.originator_port);
    } else {
      handler_->agent_channel_opened(std::move(channel));
    }
    co_return;
  }
  if (auto* refused = std::get_if<delivery::Refused>(&d)) {
    KV_LOG(kv::log::Level::Warn, kLogTarget, "refused the server's \"" + refused->type + "\" channel: " + refused->why);
    co_return;
  }
  if (auto* reply = std::get_if<delivery::GlobalReply>(&d)) {
    if (auto it = global_replies_.find(reply->ticket); it != global_replies_.end()) {
      it->second.send(detail::GlobalReply{reply->success, std::move(reply->data)});
      global_replies_.erase(it);
    }
    co_return;
  }
}

// ---- calls from Handles and Channels (on this thread) ----

asio::awaitable<std::optional<AuthReply>> Core::authenticate(AuthKind kind, crypto::SecretBytes message) {
  require_open();
  const std::uint64_t ticket = next_ticket_++;
  UserauthEngine::Submitted how{};
  session_step([&] { how = auth_.submit(ticket, kind, std::move(message)); });
  if (how == UserauthEngine::Submitted::AlreadyAuthenticated) throw Error(ErrorCode::AlreadyAuthenticated);
  if (how == UserauthEngine::Submitted::Discarded) co_return std::nullopt;
  auto [tx, rx] = rt::local_oneshot<AuthReply>();
  auth_replies_.emplace(ticket, std::move(tx));
  co_return co_await rx.recv();
}

asio::awaitable<std::optional<std::vector<std::string>>> Core::server_sig_algs() {
  require_open();
  if (transport_.server_sig_algs()) co_return *transport_.server_sig_algs();
  auto [tx, rx] = rt::local_oneshot<std::vector<std::string>>();
  sig_algs_queries_.emplace_back(Clock::now() + config_->server_sig_algs_wait, std::move(tx));
  deadlines_moved();
  co_return co_await rx.recv();
}

asio::awaitable<Channel> Core::open_channel(std::shared_ptr<detail::SessionLink> link, std::string type,
                                            std::vector<std::uint8_t> type_data) {
  require_open();
  // While the answers to an information request are due, the session takes nothing
  // else from its callers.
  if (auth_.answers_due()) throw Error::disconnect();
  ChannelId id = 0;
  try {
    session_step([&] { id = conn_.open_channel(type, type_data); });
  } catch (const Error& e) {
    if (e.code() == ErrorCode::MessageTooLarge) throw;
    throw Error::disconnect();  // the session ended (NotAuthenticated, say)
  }
  auto [queue_tx, queue_rx] = rt::local_queue<ChannelMsg>(config_->channel_buffer_size);
  auto shared = std::make_shared<detail::ChannelEndpoint>();
  shared->id = id;
  shared->queue = std::move(queue_tx);
  auto [reply_tx, reply_rx] = rt::local_oneshot<detail::OpenResult>();
  endpoints_.emplace(id, Endpoint{shared, std::move(reply_tx)});
  auto result = co_await reply_rx.recv();
  if (!result) throw Error::disconnect();
  if (!result->confirmed) throw Error::channel_open_failure(result->reason, result->description);
  co_return Channel(id, std::move(link), std::move(shared), std::move(queue_rx));
}

asio::awaitable<std::optional<detail::GlobalReply>> Core::forward(bool cancel, std::string address,
                                                                  std::uint32_t port) {
  require_open();
  if (auth_.answers_due()) co_return std::nullopt;
  const std::uint64_t ticket = next_ticket_++;
  try {
    session_step([&] {
      if (cancel) {
        conn_.cancel_tcpip_forward(ticket, address, port);
      } else {
        conn_.tcpip_forward(ticket, address, port);
      }
    });
  } catch (const Error& e) {
    if (e.code() == ErrorCode::MessageTooLarge) throw;
    co_return std::nullopt;
  }
  auto [tx, rx] = rt::local_oneshot<detail::GlobalReply>();
  global_replies_.emplace(ticket, std::move(tx));
  co_return co_await rx.recv();
}

void Core::disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) {
  require_open();
  // Whatever waits (the answers to an information request among it), the session ends
  // now; the transport can always say so.
  session_step([&] { transport_.send_disconnect(reason, description, language_tag); });
  writer_wake_.notify();
  end(nullptr);
}

void Core::channel_request(ChannelId id, std::string_view name, bool want_reply, std::span<const std::uint8_t> fields) {
  require_open();
  session_step([&] { conn_.channel_request(id, name, want_reply, fields); });
}

void Core::channel_eof(ChannelId id) {
  require_open();
  session_step([&] { conn_.eof(id); });
  if (auto it = endpoints_.find(id); it != endpoints_.end()) it->second.shared->wake.notify();
}

void Core::channel_close(ChannelId id) {
  require_open();
  session_step([&] { conn_.close(id); });
  if (auto it = endpoints_.find(id); it != endpoints_.end()) it->second.shared->wake.notify();
}

asio::awaitable<std::size_t> Core::channel_data(detail::ChannelEndpoint& endpoint, std::span<const std::uint8_t> data,
                                                bool all, std::size_t step) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    require_open();
    if (transport_.output().size() + transport_.held_bytes() >= kOutputHighWater) {
      // Far behind on the wire (or a key exchange holds the data back): wait for the
      // writer rather than pile up more.
      if (sent > 0 && !all) break;
      room_waiters_.push_back(endpoint.id);
      co_await endpoint.wake.wait();
      continue;
    }
    std::optional<std::size_t> n;
    const std::size_t upto = step ? std::min(data.size(), (sent / step + 1) * step) : data.size();
    session_step([&] {
      n = conn_.data(endpoint.id, data.subspan(sent, upto - sent));
      // A long write runs without a reader pass between its steps: the byte limit of
      // the keys is checked here too, or it would be passed by up to the high water.
      if (const auto now = Clock::now(); transport_.rekey_due(now)) transport_.start_rekey(now);
    });
    if (!n) throw Error::send_error();
    if (*n == 0) {
      if (sent > 0 && !all) break;
      co_await endpoint.wake.wait();
      continue;
    }
    sent += *n;
  }
  co_return sent;
}

void Core::channel_released(ChannelId id) {
  if (ending_) return;
  auto it = endpoints_.find(id);
  if (it == endpoints_.end()) return;
  // The session keeps the entry (later messages for the channel are dropped) until the
  // server's CLOSE; only the holder's side is gone.
  it->second.shared->queue.reset();
}

void Core::links_gone() {
  // Every Handle and Channel is gone: the session ends without sending anything.
  if (auth_.answers_due()) {
    end(std::make_exception_ptr(Error::recv_error()));
  } else {
    end(nullptr);
  }
}

// The context's own executor under the caller's (which may be a strand of it).
asio::any_io_executor context_executor(const asio::any_io_executor& caller) {
  using IoExecutor = asio::io_context::executor_type;
  if (auto* io = caller.target<IoExecutor>()) return *io;
  if (auto* strand = caller.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (auto* strand = caller.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return caller;
}

}  // namespace

asio::awaitable<Handle> open_session(std::shared_ptr<const Config> config, std::unique_ptr<ByteStream> stream,
                                     std::shared_ptr<Handler> handler) {
  auto caller = co_await asio::this_coro::executor;
  asio::any_io_executor ex = stream->executor();
  if (!ex) ex = context_executor(caller);
  if (!rt::running_in_this_thread(ex)) {
    // The session lives on its stream's executor: the identification exchange too, so
    // that the stream's I/O is registered there from its first read.
    co_return co_await asio::co_spawn(ex, open_session(std::move(config), std::move(stream), std::move(handler)),
                                      asio::use_awaitable);
  }

  KV_LOG(kv::log::Level::Debug, kLogTarget, "ssh id = " + err::quote(config->client_id));
  IdentificationReader ident;
  try {
    const std::string line = identification_line(config->client_id);
    co_await write_all(*stream,
                       std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
    co_await stream->flush();
    while (!ident.done()) {
      const std::size_t n = co_await stream->read_some(ident.buffer());
      if (n == 0) ident.end_of_stream();
      ident.commit(n);
    }
  } catch (const StreamError& e) {
    throw Error::io(e.error());
  }

  auto leftover = ident.leftover();
  const int fd = stream->socket_descriptor();
  auto core = std::make_shared<Core>(ex, config, std::shared_ptr<ByteStream>(std::move(stream)), std::move(handler),
                                     ident.server_id(), std::vector<std::uint8_t>(leftover.begin(), leftover.end()));
  core->set_socket(fd);
  auto link = std::make_shared<detail::SessionLink>(core);
  core->set_link(link);
  auto kex_rx = core->kex_done();
  auto [result_tx, result_rx] = rt::local_oneshot<std::exception_ptr>();
  asio::co_spawn(
      ex,
      [core, result_tx = std::move(result_tx)]() mutable -> asio::awaitable<void> {
        auto failure = co_await core->run();
        // The session's state (the handler, the stream) goes before the result.
        core->release_state();
        core.reset();
        result_tx.send(std::move(failure));
      },
      asio::detached);

  auto kex = co_await kex_rx.recv();
  if (kex) co_return Handle(std::move(link), std::move(kex->session_id), std::move(config));

  KV_LOG(kv::log::Level::Debug, kLogTarget, "kex_done_signal sender was dropped " + Error::recv_error().debug());
  link.reset();
  auto result = co_await result_rx.recv();
  if (!result) throw Error(ErrorCode::Join);
  if (*result) std::rethrow_exception(*result);
  throw Error::disconnect();
}

}  // namespace kv::ssh
