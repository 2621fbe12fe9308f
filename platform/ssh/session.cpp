// The session task: one coroutine on a strand that owns the protocol state. A reader
// coroutine (on the same strand) pulls bytes from the stream into a small bounded queue;
// the main loop takes stream bytes, commands from Handles and Channels, and timer
// expiries one at a time, processes them, and writes the output of each batch.
#include "ssh/session.hpp"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <map>

#include "error/debug.hpp"
#include "ssh/connection.hpp"
#include "ssh/crypto_error.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/detail/log.hpp"
#include "ssh/error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/ident.hpp"
#include "ssh/keepalive.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth.hpp"

namespace kv::ssh {
namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

// Capacity of the command queue into the session: senders wait while it is full.
constexpr std::size_t kCommandQueueCapacity = 64;
// Stream reads: size of one read; events (chunks, commands) queued ahead of the main loop.
constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kEventQueueCapacity = 16;
// How long a best-hash question waits for the server's "server-sig-algs".
constexpr std::chrono::seconds kSigAlgsWait{1};
// The most data we put in one channel message, whatever the server allows (keeps our
// packets inside the 35000 bytes every implementation must take).
constexpr std::uint32_t kMaxDataPerMessage = 32768;

struct KexDone {
  std::vector<std::uint8_t> session_id;
};

struct ReadChunk {
  std::vector<std::uint8_t> bytes;  // empty: end of stream (or failure)
  std::exception_ptr failure;
};
// Every Handle and Channel is gone: the command queue has ended.
struct CommandsEnded {};
// What the main loop takes, one at a time. Stream bytes and commands arrive through one
// queue so that the loop never races two consuming waits against each other.
using Event = std::variant<ReadChunk, detail::Command, CommandsEnded>;

// The failure of a session as reported: stream and packet-layer failures become this
// library's Error.
std::exception_ptr normalize(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const StreamError& s) {
    return std::make_exception_ptr(Error::io(s.error()));
  } catch (const CryptoError& c) {
    return std::make_exception_ptr(Error::crypto(c.debug()));
  } catch (...) {
    return e;
  }
}

asio::awaitable<void> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = co_await stream.write_some(bytes);
    if (n == 0) throw StreamError(err::IoError::of_kind(err::ErrorKind::WriteZero));
    bytes = bytes.subspan(std::min(n, bytes.size()));
  }
}

asio::awaitable<void> read_stream(std::shared_ptr<ByteStream> stream, rt::Sender<Event> out);
asio::awaitable<void> forward_commands(std::shared_ptr<rt::Receiver<detail::Command>> commands, rt::Sender<Event> out);

struct ChannelEntry {
  std::uint32_t remote_id = 0;
  bool confirmed = false;
  rt::Sender<ChannelMsg> queue;
  std::shared_ptr<detail::ChannelState> state;
  std::uint32_t local_window = 0;  // what the server may still send
  bool eof_sent = false;
  bool close_sent = false;
};

enum class GlobalPending { Keepalive, Request };

class SessionTask {
 public:
  SessionTask(std::shared_ptr<const Config> config, std::shared_ptr<ByteStream> stream,
              std::shared_ptr<Handler> handler, std::string server_id, std::vector<std::uint8_t> leftover,
              std::shared_ptr<rt::Receiver<detail::Command>> commands, std::weak_ptr<detail::SessionLink> link,
              rt::OneshotSender<KexDone> kex_done)
      : config_(std::move(config)),
        stream_(std::move(stream)),
        handler_(std::move(handler)),
        transport_(config_, std::move(server_id)),
        leftover_(std::move(leftover)),
        commands_(std::move(commands)),
        link_(std::move(link)),
        kex_done_(std::move(kex_done)),
        keepalive_(config_->keepalive_interval, config_->keepalive_max) {}

  // The whole task: the loop, then the end steps. Returns the task's own failure (for a
  // start still waiting), nullptr when it ended without one.
  asio::awaitable<std::exception_ptr> run();

 private:
  asio::awaitable<void> loop();
  asio::awaitable<void> process_input();
  asio::awaitable<void> on_event(Event event, Clock::time_point now);
  asio::awaitable<void> on_payload(std::vector<std::uint8_t> payload, std::uint32_t sequence);
  asio::awaitable<void> on_userauth(std::span<const std::uint8_t> payload);
  asio::awaitable<void> on_connection(std::span<const std::uint8_t> payload);
  asio::awaitable<void> deliver(ChannelEntry& entry, ChannelMsg message);
  void on_command(detail::Command command);
  void on_timers(Clock::time_point now);
  std::optional<Clock::time_point> next_deadline() const;
  asio::awaitable<void> flush();
  void end_queues();
  void send_auth(detail::AuthCommand command);
  void answer_sig_algs_queries();
  ChannelId allocate_id();

  std::shared_ptr<const Config> config_;
  std::shared_ptr<ByteStream> stream_;
  std::shared_ptr<Handler> handler_;
  Transport transport_;
  std::vector<std::uint8_t> leftover_;
  std::shared_ptr<rt::Receiver<detail::Command>> commands_;
  std::weak_ptr<detail::SessionLink> link_;
  rt::OneshotSender<KexDone> kex_done_;
  Keepalive keepalive_;

  bool ended_ = false;  // the loop ends without a failure
  std::optional<DisconnectReceived> received_;
  bool first_kex_done_ = false;
  std::optional<keys::PublicKey> first_host_key_;

  // User authentication.
  bool service_requested_ = false;
  bool service_accepted_ = false;
  bool authenticated_ = false;
  std::deque<detail::AuthCommand> auth_waiting_;  // until the service is accepted
  std::optional<detail::AuthCommand> auth_pending_;
  bool ki_waiting_ = false;  // an InfoRequest was answered to the caller; its answers are due
  std::deque<std::pair<Clock::time_point, rt::OneshotSender<std::vector<std::string>>>> sig_algs_queries_;

  // Connection.
  std::map<ChannelId, ChannelEntry> channels_;
  ChannelId next_id_ = 0;
  std::deque<std::pair<GlobalPending, rt::OneshotSender<detail::GlobalReply>>> globals_;

  Clock::time_point last_activity_ = Clock::now();
  // Shared with the reader and the forwarder, so each signal outlives the wait it cancels.
  std::shared_ptr<asio::cancellation_signal> reader_cancel_ = std::make_shared<asio::cancellation_signal>();
  std::shared_ptr<asio::cancellation_signal> forwarder_cancel_ = std::make_shared<asio::cancellation_signal>();
};

// Moves commands from the command queue into the event queue, and tells when it ended.
asio::awaitable<void> forward_commands(std::shared_ptr<rt::Receiver<detail::Command>> commands, rt::Sender<Event> out) {
  for (;;) {
    std::optional<detail::Command> command;
    try {
      command = co_await commands->recv();
    } catch (const std::system_error&) {
      co_return;  // cancelled: the session is ending
    }
    const bool ended = !command;
    Event event = ended ? Event(CommandsEnded{}) : Event(std::move(*command));
    auto sent = co_await out.send(std::move(event));
    if (!sent || ended) co_return;
  }
}

// The reader: pulls bytes from the stream into the bounded event queue until the end of
// the stream, a failure, the end of the queue or cancellation.
asio::awaitable<void> read_stream(std::shared_ptr<ByteStream> stream, rt::Sender<Event> out) {
  for (;;) {
    ReadChunk chunk;
    try {
      chunk.bytes.resize(kReadSize);
      const std::size_t n = co_await stream->read_some(chunk.bytes);
      chunk.bytes.resize(n);
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::operation_aborted) co_return;
      chunk.bytes.clear();
      chunk.failure = std::current_exception();
    } catch (...) {
      chunk.bytes.clear();
      chunk.failure = std::current_exception();
    }
    const bool last = chunk.bytes.empty();
    Event event(std::move(chunk));
    auto sent = co_await out.send(std::move(event));
    if (!sent) co_return;
    if (last) co_return;
  }
}

asio::awaitable<std::exception_ptr> SessionTask::run() {
  std::exception_ptr failure;
  try {
    co_await loop();
  } catch (...) {
    failure = normalize(std::current_exception());
  }
  reader_cancel_->emit(asio::cancellation_type::all);
  forwarder_cancel_->emit(asio::cancellation_type::all);
  KV_SSH_LOG(Trace, kLogTarget, "disconnected");
  end_queues();
  try {
    co_await stream_->shutdown();
  } catch (...) {
    co_return normalize(std::current_exception());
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
    KV_SSH_LOG(Debug, kLogTarget, "disconnected during handshake " + handler_->render_failure(failure));
    co_return failure;
  }
  KV_SSH_LOG(Debug, kLogTarget, "disconnected " + handler_->render_failure(failure));
  SessionEnd end;
  end.failure = failure;
  try {
    handler_->disconnected(end);
  } catch (...) {
    co_return std::current_exception();
  }
  co_return std::make_exception_ptr(Error::disconnect());
}

void SessionTask::end_queues() {
  commands_->close();
  // Requests still queued fail (their reply paths go with them).
  while (commands_->try_recv()) {
  }
  auth_waiting_.clear();
  auth_pending_.reset();
  sig_algs_queries_.clear();
  globals_.clear();
  for (auto& [id, entry] : channels_) {
    entry.state->close();
    entry.queue.reset();
  }
  channels_.clear();
}

asio::awaitable<void> SessionTask::loop() {
  auto ex = co_await asio::this_coro::executor;
  auto [event_tx, events] = rt::bounded_channel<Event>(kEventQueueCapacity);
  asio::co_spawn(
      ex,
      [cancel = reader_cancel_, stream = stream_, tx = event_tx]() mutable -> asio::awaitable<void> {
        co_await read_stream(std::move(stream), std::move(tx));
      },
      asio::bind_cancellation_slot(reader_cancel_->slot(), asio::detached));
  asio::co_spawn(
      ex,
      [cancel = forwarder_cancel_, commands = commands_, tx = std::move(event_tx)]() mutable -> asio::awaitable<void> {
        co_await forward_commands(std::move(commands), std::move(tx));
      },
      asio::bind_cancellation_slot(forwarder_cancel_->slot(), asio::detached));
  asio::steady_timer timer(ex);

  transport_.start(Clock::now());
  transport_.feed(leftover_);
  leftover_.clear();
  co_await process_input();
  co_await flush();

  while (!ended_) {
    std::optional<Event> event = events.try_recv();
    bool timer_fired = false;
    if (!event) {
      const auto deadline = next_deadline();
      if (deadline) {
        timer.expires_at(*deadline);
        // The one consuming wait comes first: it is the only one that can take a value.
        auto r = co_await (events.recv() || timer.async_wait(asio::use_awaitable));
        if (r.index() == 0) {
          event = std::move(std::get<0>(r));
          if (!event) throw StreamError(err::IoError::of_kind(err::ErrorKind::UnexpectedEof));
        } else {
          timer_fired = true;
        }
      } else {
        event = co_await events.recv();
        if (!event) throw StreamError(err::IoError::of_kind(err::ErrorKind::UnexpectedEof));
      }
    }
    const auto now = Clock::now();
    if (!timer_fired) {
      co_await on_event(std::move(*event), now);
      // Take what else is ready, so one batch (and one write) covers it.
      for (int i = 0; i < 64 && !ended_; ++i) {
        auto more = events.try_recv();
        if (!more) break;
        co_await on_event(std::move(*more), now);
      }
    }
    if (ended_) break;
    on_timers(now);
    if (transport_.rekey_due(now)) transport_.start_rekey(now);
    co_await flush();
  }
  co_await flush();
}

asio::awaitable<void> SessionTask::on_event(Event event, Clock::time_point now) {
  if (auto* chunk = std::get_if<ReadChunk>(&event)) {
    if (chunk->bytes.empty()) {
      if (chunk->failure) std::rethrow_exception(chunk->failure);
      throw StreamError(err::IoError::of_kind(err::ErrorKind::UnexpectedEof));
    }
    last_activity_ = now;
    keepalive_.traffic(now);
    transport_.feed(chunk->bytes);
    co_await process_input();
  } else if (auto* command = std::get_if<detail::Command>(&event)) {
    on_command(std::move(*command));
  } else {
    // Every Handle and Channel is gone.
    if (ki_waiting_) throw Error::recv_error();
    ended_ = true;
  }
}

std::optional<Clock::time_point> SessionTask::next_deadline() const {
  std::optional<Clock::time_point> d;
  auto take = [&](std::optional<Clock::time_point> t) {
    if (t && (!d || *t < *d)) d = t;
  };
  take(keepalive_.deadline());
  take(transport_.rekey_deadline());
  if (!sig_algs_queries_.empty()) take(sig_algs_queries_.front().first);
  if (config_->inactivity_timeout && first_kex_done_) take(last_activity_ + *config_->inactivity_timeout);
  return d;
}

void SessionTask::on_timers(Clock::time_point now) {
  switch (keepalive_.on_timer(now)) {
    case Keepalive::Action::Timeout:
      throw Error(ErrorCode::KeepaliveTimeout);
    case Keepalive::Action::SendRequest:
      transport_.send(global_request("keepalive@openssh.com", true, {}));
      globals_.emplace_back(GlobalPending::Keepalive, rt::OneshotSender<detail::GlobalReply>{});
      break;
    case Keepalive::Action::None:
      break;
  }
  if (config_->inactivity_timeout && first_kex_done_ && now >= last_activity_ + *config_->inactivity_timeout) {
    throw Error(ErrorCode::InactivityTimeout);
  }
  while (!sig_algs_queries_.empty() && sig_algs_queries_.front().first <= now) {
    sig_algs_queries_.front().second.send(transport_.server_sig_algs().value_or(std::vector<std::string>{}));
    sig_algs_queries_.pop_front();
  }
}

asio::awaitable<void> SessionTask::flush() {
  auto& out = transport_.output();
  if (out.empty()) co_return;
  last_activity_ = Clock::now();
  co_await write_all(*stream_, out);
  co_await stream_->flush();
  out.clear();
}

asio::awaitable<void> SessionTask::process_input() {
  while (!ended_) {
    auto event = transport_.poll();
    if (!event) co_return;
    switch (event->kind) {
      case TransportEvent::Kind::Payload:
        co_await on_payload(std::move(event->payload), event->sequence);
        break;
      case TransportEvent::Kind::CheckHostKey: {
        keys::PublicKey key = verify_host_key(event->check);
        if (first_kex_done_) {
          // A re-key: the server must still be the one the handler accepted.
          if (key.key_data() != first_host_key_->key_data()) throw Error::kex_failed("host key changed on re-key");
        } else {
          // What we have sent so far (our init) goes out before we wait for the answer.
          co_await flush();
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
          keepalive_.start(Clock::now());
          last_activity_ = Clock::now();
          transport_.send(service_request());
          service_requested_ = true;
          kex_done_.send(KexDone{transport_.session_id()});
        }
        break;
      case TransportEvent::Kind::ExtInfo:
        answer_sig_algs_queries();
        break;
      case TransportEvent::Kind::Disconnected:
        received_ = std::move(event->disconnect);
        ended_ = true;
        co_return;
    }
  }
}

void SessionTask::answer_sig_algs_queries() {
  if (!transport_.server_sig_algs()) return;
  while (!sig_algs_queries_.empty()) {
    sig_algs_queries_.front().second.send(*transport_.server_sig_algs());
    sig_algs_queries_.pop_front();
  }
}

asio::awaitable<void> SessionTask::on_payload(std::vector<std::uint8_t> payload, std::uint32_t sequence) {
  const std::uint8_t message = payload[0];
  if (message == kMsgServiceAccept) {
    if (!service_requested_ || service_accepted_) throw Error::unexpected_message(message);
    service_accepted_ = true;
    while (!auth_waiting_.empty() && !auth_pending_) {
      auto next = std::move(auth_waiting_.front());
      auth_waiting_.pop_front();
      send_auth(std::move(next));
    }
    co_return;
  }
  if (message >= 50 && message <= 79) {
    co_await on_userauth(payload);
    co_return;
  }
  if (message >= kMsgGlobalRequest && message <= kMsgChannelFailure) {
    co_await on_connection(payload);
    co_return;
  }
  transport_.send_unimplemented(sequence);
}

void SessionTask::send_auth(detail::AuthCommand command) {
  transport_.send(command.message);
  auth_pending_ = std::move(command);
}

asio::awaitable<void> SessionTask::on_userauth(std::span<const std::uint8_t> payload) {
  const std::uint8_t message = payload[0];
  switch (message) {
    case kMsgUserauthBanner:
      handler_->auth_banner(parse_userauth_banner(payload));
      co_return;
    case kMsgUserauthFailure: {
      AuthResult r = parse_userauth_failure(payload);
      if (auth_pending_) {
        detail::AuthReply reply;
        reply.state = KeyboardInteractiveOutcome::State::Failure;
        reply.remaining_methods = std::move(r.remaining_methods);
        reply.partial_success = r.partial_success;
        auth_pending_->reply.send(std::move(reply));
        auth_pending_.reset();
      }
      ki_waiting_ = false;
      co_return;
    }
    case kMsgUserauthSuccess: {
      if (!authenticated_) {
        authenticated_ = true;
        transport_.enable_delayed_compression();
      }
      if (auth_pending_) {
        detail::AuthReply reply;
        reply.state = KeyboardInteractiveOutcome::State::Success;
        auth_pending_->reply.send(std::move(reply));
        auth_pending_.reset();
      }
      ki_waiting_ = false;
      co_return;
    }
    case kMsgUserauthInfoRequest: {
      if (!auth_pending_) co_return;
      const auto kind = auth_pending_->kind;
      if (kind == detail::AuthKind::KeyboardInteractiveStart || kind == detail::AuthKind::KeyboardInteractiveRespond) {
        auth_pending_->reply.send(parse_info_request(payload));
        auth_pending_.reset();
        ki_waiting_ = true;
      } else if (kind == detail::AuthKind::Password) {
        // The server wants a new password: not something this client does; the request
        // counts as refused.
        auth_pending_->reply.send(detail::AuthReply{});
        auth_pending_.reset();
      }
      // PK_OK answers a query we never make: ignored.
      co_return;
    }
    default:
      throw Error::unexpected_message(message);
  }
}

ChannelId SessionTask::allocate_id() {
  while (channels_.count(next_id_)) ++next_id_;
  return next_id_++;
}

asio::awaitable<void> SessionTask::deliver(ChannelEntry& entry, ChannelMsg message) {
  if (!entry.queue) co_return;
  // A full queue makes the whole session wait for its consumer; a closed one (the
  // Channel was released) drops the message.
  co_await entry.queue.send(std::move(message));
}

asio::awaitable<void> SessionTask::on_connection(std::span<const std::uint8_t> payload) {
  ConnectionMessage m = parse_connection_message(payload);
  if (auto* req = std::get_if<conn::GlobalRequest>(&m)) {
    if (req->want_reply) transport_.send(request_failure());
    co_return;
  }
  if (std::holds_alternative<conn::RequestSuccess>(m) || std::holds_alternative<conn::RequestFailure>(m)) {
    if (globals_.empty()) throw Error::unexpected_message(payload[0]);
    auto [kind, reply] = std::move(globals_.front());
    globals_.pop_front();
    if (kind == GlobalPending::Request) {
      detail::GlobalReply r;
      if (auto* ok = std::get_if<conn::RequestSuccess>(&m)) {
        r.success = true;
        r.data.assign(ok->data.begin(), ok->data.end());
      }
      reply.send(std::move(r));
    }
    co_return;
  }
  if (auto* open = std::get_if<conn::ChannelOpen>(&m)) {
    const bool known = open->type == "x11" || open->type == "forwarded-tcpip" || open->type == "auth-agent@openssh.com";
    auto link = link_.lock();
    if (!known || !authenticated_ || !link) {
      transport_.send(open_failure(open->sender, known ? 1 : 3, known ? "not accepted" : "unknown channel type"));
      co_return;
    }
    const ChannelId id = allocate_id();
    auto [tx, rx] = rt::bounded_channel<ChannelMsg>(config_->channel_buffer_size);
    auto state = std::make_shared<detail::ChannelState>();
    state->remote_window = open->window;
    state->remote_max_packet = std::min(open->max_packet, kMaxDataPerMessage);
    ChannelEntry entry;
    entry.remote_id = open->sender;
    entry.confirmed = true;
    entry.queue = std::move(tx);
    entry.state = state;
    entry.local_window = config_->window_size;
    channels_.emplace(id, std::move(entry));
    transport_.send(open_confirmation(open->sender, id, config_->window_size, config_->maximum_packet_size));
    Channel channel(id, std::move(link), std::move(state), std::move(rx));
    if (open->type == "x11") {
      handler_->x11_channel_opened(std::move(channel), std::move(open->originator_address), open->originator_port);
    } else if (open->type == "forwarded-tcpip") {
      handler_->forwarded_tcpip_channel_opened(std::move(channel), std::move(open->connected_address),
                                               open->connected_port, std::move(open->originator_address),
                                               open->originator_port);
    } else {
      handler_->agent_channel_opened(std::move(channel));
    }
    co_return;
  }

  // The rest name one of our channels by its local id.
  const std::uint32_t recipient = std::visit(
      [](const auto& v) -> std::uint32_t {
        if constexpr (requires { v.recipient; }) {
          return v.recipient;
        } else {
          return 0;
        }
      },
      m);
  auto it = channels_.find(recipient);
  if (it == channels_.end()) co_return;  // a channel we no longer track
  ChannelEntry& entry = it->second;

  if (auto* c = std::get_if<conn::OpenConfirmation>(&m)) {
    if (entry.confirmed) throw Error::protocol("second confirmation for a channel");
    entry.confirmed = true;
    entry.remote_id = c->sender;
    {
      std::lock_guard lock(entry.state->m);
      entry.state->remote_window = c->window;
      entry.state->remote_max_packet = std::min(c->max_packet, kMaxDataPerMessage);
    }
    if (entry.queue.is_closed()) {
      // Nobody waits for this channel any more: close it again.
      transport_.send(channel_message(kMsgChannelClose, entry.remote_id, {}));
      entry.close_sent = true;
      co_return;
    }
    {
      ChannelMsg delivered = msg::OpenConfirmation{recipient, c->window, c->max_packet};
      co_await deliver(entry, std::move(delivered));
    }
    co_return;
  }
  if (auto* f = std::get_if<conn::OpenFailure>(&m)) {
    if (entry.confirmed) throw Error::protocol("open failure for an open channel");
    {
      ChannelMsg delivered = msg::OpenFailure{f->reason, std::move(f->description)};
      co_await deliver(entry, std::move(delivered));
    }
    entry.state->close();
    channels_.erase(it);
    co_return;
  }
  if (!entry.confirmed) throw Error::protocol("message for a channel not yet open");

  if (auto* w = std::get_if<conn::WindowAdjust>(&m)) {
    {
      std::lock_guard lock(entry.state->m);
      const std::uint64_t grown = std::uint64_t{entry.state->remote_window} + w->bytes;
      entry.state->remote_window = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, 0xffffffffu));
    }
    entry.state->changed.notify_one();
    co_return;
  }
  auto consume_window = [&](std::size_t n) {
    entry.local_window -= static_cast<std::uint32_t>(std::min<std::size_t>(n, entry.local_window));
    // Re-open the window to its full size once less than half of it is left; the queue's
    // bound (not the window) is what holds the server back when nobody reads.
    if (entry.local_window < config_->window_size / 2 && !entry.close_sent) {
      transport_.send(window_adjust(entry.remote_id, config_->window_size - entry.local_window));
      entry.local_window = config_->window_size;
    }
  };
  if (auto* d = std::get_if<conn::Data>(&m)) {
    {
      ChannelMsg delivered = msg::Data{{d->data.begin(), d->data.end()}};
      co_await deliver(entry, std::move(delivered));
    }
    handler_->channel_data(recipient, d->data);
    consume_window(d->data.size());
    co_return;
  }
  if (auto* d = std::get_if<conn::ExtendedData>(&m)) {
    {
      ChannelMsg delivered = msg::ExtendedData{d->code, {d->data.begin(), d->data.end()}};
      co_await deliver(entry, std::move(delivered));
    }
    handler_->channel_extended_data(recipient, d->code, d->data);
    consume_window(d->data.size());
    co_return;
  }
  if (std::holds_alternative<conn::Eof>(m)) {
    {
      ChannelMsg delivered = msg::Eof{};
      co_await deliver(entry, std::move(delivered));
    }
    handler_->channel_eof(recipient);
    co_return;
  }
  if (std::holds_alternative<conn::Close>(m)) {
    {
      ChannelMsg delivered = msg::Close{};
      co_await deliver(entry, std::move(delivered));
    }
    const bool close_sent = entry.close_sent;
    const std::uint32_t remote = entry.remote_id;
    entry.state->close();
    channels_.erase(it);  // ends the queue
    if (!close_sent) transport_.send(channel_message(kMsgChannelClose, remote, {}));
    handler_->channel_close(recipient);
    co_return;
  }
  if (auto* r = std::get_if<conn::ChannelRequest>(&m)) {
    if (r->message) {
      ChannelMsg delivered = std::move(*r->message);
      co_await deliver(entry, std::move(delivered));
    }
    if (r->want_reply) transport_.send(channel_failure(entry.remote_id));
    co_return;
  }
  if (std::holds_alternative<conn::ChannelSuccess>(m)) {
    {
      ChannelMsg delivered = msg::Success{};
      co_await deliver(entry, std::move(delivered));
    }
    co_return;
  }
  if (std::holds_alternative<conn::ChannelFailure>(m)) {
    {
      ChannelMsg delivered = msg::Failure{};
      co_await deliver(entry, std::move(delivered));
    }
    co_return;
  }
}

void SessionTask::on_command(detail::Command command) {
  if (auto* auth = std::get_if<detail::AuthCommand>(&command)) {
    const bool respond = auth->kind == detail::AuthKind::KeyboardInteractiveRespond;
    if (ki_waiting_ != respond) return;  // discarded: the caller sees its reply path drop
    if (respond) ki_waiting_ = false;
    if (auth_pending_) return;
    if (authenticated_) {
      // Servers ignore (or refuse to implement) requests after a success: the session
      // is authenticated, and that is the answer.
      detail::AuthReply reply;
      reply.state = KeyboardInteractiveOutcome::State::Success;
      auth->reply.send(std::move(reply));
      return;
    }
    if (!service_accepted_) {
      auth_waiting_.push_back(std::move(*auth));
      return;
    }
    send_auth(std::move(*auth));
    return;
  }
  if (auto* q = std::get_if<detail::SigAlgsQuery>(&command)) {
    if (transport_.server_sig_algs()) {
      q->reply.send(*transport_.server_sig_algs());
    } else {
      sig_algs_queries_.emplace_back(Clock::now() + kSigAlgsWait, std::move(q->reply));
    }
    return;
  }
  if (ki_waiting_) {
    // While the answers to an information request are due, the session takes nothing
    // else from the Handle; channel traffic goes on.
    if (!std::holds_alternative<detail::ChannelCommand>(command)) return;
  }
  if (auto* open = std::get_if<detail::OpenCommand>(&command)) {
    if (!authenticated_) throw Error(ErrorCode::NotAuthenticated);
    const ChannelId id = allocate_id();
    ChannelEntry entry;
    entry.queue = std::move(open->queue);
    entry.state = std::move(open->state);
    entry.local_window = config_->window_size;
    channels_.emplace(id, std::move(entry));
    transport_.send(
        channel_open(open->type, id, config_->window_size, config_->maximum_packet_size, open->type_data));
    return;
  }
  if (auto* global = std::get_if<detail::GlobalCommand>(&command)) {
    if (!authenticated_) throw Error(ErrorCode::NotAuthenticated);
    transport_.send(global->message);
    globals_.emplace_back(GlobalPending::Request, std::move(global->reply));
    return;
  }
  if (auto* disconnect = std::get_if<detail::DisconnectCommand>(&command)) {
    transport_.send_disconnect(disconnect->reason, disconnect->description, disconnect->language_tag);
    ended_ = true;
    return;
  }
  if (auto* c = std::get_if<detail::ChannelCommand>(&command)) {
    auto it = channels_.find(c->id);
    if (it == channels_.end() || !it->second.confirmed) return;
    ChannelEntry& entry = it->second;
    if (entry.close_sent) return;
    switch (c->message) {
      case kMsgChannelEof:
        if (entry.eof_sent) return;
        entry.eof_sent = true;
        break;
      case kMsgChannelClose:
        entry.close_sent = true;
        entry.state->close();
        break;
      case kMsgChannelData:
      case kMsgChannelExtendedData:
        if (entry.eof_sent) return;
        break;
      default:
        break;
    }
    transport_.send(channel_message(c->message, entry.remote_id, c->tail));
  }
}

// The runtime's own executor under the caller's (which may be a strand of it).
asio::any_io_executor runtime_executor(const asio::any_io_executor& caller) {
  using IoExecutor = asio::io_context::executor_type;
  if (auto* io = caller.target<IoExecutor>()) return *io;
  if (auto* strand = caller.target<asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (auto* strand = caller.target<asio::strand<asio::any_io_executor>>()) return strand->get_inner_executor();
  return caller;
}

}  // namespace

asio::awaitable<Handle> open_session(std::shared_ptr<const Config> config, std::unique_ptr<ByteStream> stream,
                                     std::shared_ptr<Handler> handler) {
  KV_SSH_LOG(Debug, kLogTarget, "ssh id = " + err::quote(config->client_id));
  IdentificationReader ident;
  try {
    const std::string line = identification_line(config->client_id);
    co_await write_all(*stream, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(line.data()),
                                                              line.size()));
    co_await stream->flush();
    while (!ident.done()) {
      const std::size_t n = co_await stream->read_some(ident.buffer());
      if (n == 0) ident.end_of_stream();
      ident.commit(n);
    }
  } catch (const StreamError& e) {
    throw Error::io(e.error());
  }

  auto caller = co_await asio::this_coro::executor;
  auto [command_tx, command_rx] = rt::bounded_channel<detail::Command>(kCommandQueueCapacity);
  auto link = std::make_shared<detail::SessionLink>();
  link->commands = std::move(command_tx);
  link->executor = runtime_executor(caller);
  auto [kex_tx, kex_rx] = rt::oneshot<KexDone>();
  auto [result_tx, result_rx] = rt::oneshot<std::exception_ptr>();

  auto leftover = ident.leftover();
  auto task = std::make_shared<SessionTask>(config, std::shared_ptr<ByteStream>(std::move(stream)), std::move(handler),
                                            ident.server_id(), std::vector<std::uint8_t>(leftover.begin(), leftover.end()),
                                            std::make_shared<rt::Receiver<detail::Command>>(std::move(command_rx)), link,
                                            std::move(kex_tx));
  asio::co_spawn(
      asio::make_strand(runtime_executor(caller)),
      [task = std::move(task), result_tx = std::move(result_tx)]() mutable -> asio::awaitable<void> {
        auto failure = co_await task->run();
        // The task's state (the handler, the stream's halves) goes before the result.
        task.reset();
        result_tx.send(std::move(failure));
      },
      asio::detached);

  auto kex = co_await kex_rx.recv();
  if (kex) co_return Handle(std::move(link), std::move(kex->session_id), std::move(config));

  KV_SSH_LOG(Debug, kLogTarget, "kex_done_signal sender was dropped " + Error::recv_error().debug());
  auto result = co_await result_rx.recv();
  if (!result) throw Error(ErrorCode::Join);
  if (*result) std::rethrow_exception(*result);
  throw Error::disconnect();
}

}  // namespace kv::ssh
