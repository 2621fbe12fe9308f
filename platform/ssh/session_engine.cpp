/*
 * SessionEngine is the session's synchronous core: the driver feeds it the stream's bytes, calls
 * next() to learn what it must do (have the handler check a host key, report the start, wait for
 * room on a full channel queue, report the server's DISCONNECT), and runs Handle and Channel
 * commands on it. Each incoming payload goes by its message number to the userauth engine or the
 * connection engine, or is answered with UNIMPLEMENTED. Connection deliveries reach per-channel
 * endpoints (a queue plus a wake), and answers to commands travel through one-shot senders keyed
 * by ticket. Timers come from next_deadline() and are acted on in on_timer(), and finish()
 * releases everything at the end.
 */
#include "ssh/session_engine.hpp"

#include "log/log.hpp"
#include "ssh/channel.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/packet_sealer.hpp"
#include "ssh/session.hpp"
#include "ssh/userauth_messages.hpp"

namespace kv::ssh {

namespace {

// The message numbers of each layer (RFC 4250 section 4.1.2).
constexpr std::uint8_t kUserauthLast = 79;
// The connection layer's range ends with CHANNEL_FAILURE, the highest message number it handles.
constexpr std::uint8_t kConnectionLast = kMsgChannelFailure;

// SERVICE_ACCEPT and the inclusive range from USERAUTH_REQUEST to kUserauthLast belong to
// authentication.
bool for_userauth(std::uint8_t message) {
  return message == kMsgServiceAccept || (message >= kMsgUserauthRequest && message <= kUserauthLast);
}
// The range is inclusive at both ends, from GLOBAL_REQUEST through CHANNEL_FAILURE.
bool for_connection(std::uint8_t message) { return message >= kMsgGlobalRequest && message <= kConnectionLast; }

// The check runs before anything reaches the transport, so an oversized payload sends nothing; the
// driver's calls pass MessageTooLarge on to their caller, while other errors from a step end the
// session.
void check_size(std::size_t n) {
  if (n > kMaxSealedPayload) throw Error::message_too_large(n, kMaxSealedPayload);
}

// End of stream inside the session's exact reads.
err::IoError early_eof() { return err::IoError::custom_text(err::ErrorKind::UnexpectedEof, "early eof"); }

}  // namespace

// conn_ gets the window size and maximum packet size from the config, and keepalive_ its interval
// and count limit; auth_ and conn_ keep a reference back to this engine.
SessionEngine::SessionEngine(std::shared_ptr<const Config> config, std::string server_id, Handler& handler)
    : config_(std::move(config)),
      handler_(handler),
      transport_(config_, std::move(server_id)),
      auth_(*this),
      conn_(*this, config_->window_size, config_->maximum_packet_size),
      keepalive_(config_->keepalive_interval, config_->keepalive_max) {}

SessionEngine::~SessionEngine() = default;

// The leftover holds bytes read past the server's identification line; they are fed only after the
// transport has started, so the first packet is not lost.
void SessionEngine::start(Clock::time_point now, std::span<const std::uint8_t> leftover) {
  last_activity_ = now;
  transport_.start(now);
  transport_.feed(leftover);
}

// This never returns: a packet failure the transport still holds back is thrown from inside
// end_of_stream first; otherwise the error is the early-eof IO error that open_session documents.
void SessionEngine::end_of_stream() const {
  // A packet failure the transport still holds back is what ends the session.
  transport_.end_of_stream();
  throw Error::io(early_eof());
}

// ---- the layers' messages ----

void SessionEngine::send(std::span<const std::uint8_t> payload) {
  // The limit covers the whole payload, including its message number.
  check_size(payload.size());
  transport_.send(payload);
}

// For a payload sent in two parts, the limit applies to their combined length.
void SessionEngine::send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  check_size(head.size() + tail.size());
  transport_.send(head, tail);
}

// The same size rule applies, and the caller receives whatever the transport's send_request
// returns.
std::uint64_t SessionEngine::send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  check_size(head.size() + tail.size());
  return transport_.send_request(head, tail);
}

// ---- input ----

void SessionEngine::note_received(Clock::time_point now) {
  // Activity counts only when the transport's received-packet count has grown. For example, seen
  // 10 and now 10 changes nothing; now 11 moves last_activity_ and tells the keepalive of traffic.
  if (transport_.packets_received() == packets_seen_) return;
  packets_seen_ = transport_.packets_received();
  last_activity_ = now;
  keepalive_.traffic(now);
}

std::optional<Want> SessionEngine::next(Clock::time_point now) {
  // A message parked by route() has now been queued by the driver, so its handler events and
  // window bookkeeping run before any newer input and channel order is kept.
  if (waiting_) {
    // The driver has put the waiting message on its queue: the rest of its delivery.
    auto d = std::move(waiting_->delivery);
    waiting_.reset();
    finish_delivery(d);
  }
  // Each transport event is either answered with a Want for the driver or handled here, and the
  // loop goes on until the transport has no more events or the session has stopped.
  while (!stopped_) {
    auto event = transport_.poll();
    // Bytes that decode to nothing (the rest of a packet, or a failed packet that is
    // still being drained) say nothing about the server.
    note_received(now);
    if (!event) break;
    switch (event->kind) {
      case TransportEvent::Kind::Payload:
        if (auto w = on_payload(event->payload, event->sequence, now)) return w;
        break;
      case TransportEvent::Kind::CheckHostKey: {
        keys::PublicKey key = verify_host_key(event->check);
        // On the first exchange the handler decides: the key waits in offered_key_ until
        // host_key_checked(), and the transport goes no further until then.
        if (!first_kex_done_) {
          offered_key_.emplace(key);
          return want::CheckHostKey{std::move(key)};
        }
        // A re-key: the server must still be the one the handler accepted.
        if (key.key_data() != first_host_key_->key_data()) throw Error::kex_failed("host key changed on re-key");
        transport_.host_key_accepted();
        break;
      }
      // Only the first completed exchange starts authentication; it also restarts the inactivity
      // clock, since that timeout only counts after this point.
      case TransportEvent::Kind::KexDone:
        if (event->first) {
          first_kex_done_ = true;
          last_activity_ = now;
          auth_.start();
          return want::Started{};
        }
        break;
      // EXT_INFO may carry the server's signature algorithms, which answers any query still
      // waiting.
      case TransportEvent::Kind::ExtInfo: answer_sig_algs(); break;
      case TransportEvent::Kind::Unimplemented:
        // An UNIMPLEMENTED reply from the server goes to the connection engine, and any delivery
        // it yields is routed like any other.
        if (auto w = route(conn_.on_unimplemented(event->request))) return w;
        break;
      // The server's DISCONNECT is kept in received_ so the driver can report it.
      case TransportEvent::Kind::Disconnected: received_ = std::move(event->disconnect); return want::Disconnected{};
    }
  }
  // Once input has been drained, the byte, packet and time limits of the current keys are checked.
  rekey_when_due(now);
  return std::nullopt;
}

void SessionEngine::host_key_checked(bool accepted) {
  // A rejection throws UnknownKey and ends the session; an accepted key becomes the one every
  // later re-key must match.
  if (!accepted) throw Error(ErrorCode::UnknownKey);
  first_host_key_ = std::move(offered_key_);
  offered_key_.reset();
  transport_.host_key_accepted();
}

std::optional<Want> SessionEngine::on_payload(std::span<const std::uint8_t> payload, std::uint32_t sequence,
                                              Clock::time_point now) {
  // The first byte of the payload is its message number, and it alone chooses the layer.
  const std::uint8_t message = payload[0];
  if (for_userauth(message)) {
    auth_.on_message(payload);
    on_auth_events(now);
    return std::nullopt;
  }
  // The delivery may point into the payload.
  if (for_connection(message)) return route(conn_.on_message(payload));
  // A message outside both layers is answered with UNIMPLEMENTED, naming its packet sequence
  // number.
  transport_.send_unimplemented(sequence);
  return std::nullopt;
}

void SessionEngine::on_auth_events(Clock::time_point now) {
  // All userauth events are drained after each message, so replies, banners and the authenticated
  // state are never left pending.
  while (auto e = auth_.poll()) {
    switch (e->kind) {
      case UserauthEngine::Event::Kind::Reply:
        // A reply with no waiting ticket is dropped.
        if (auto it = auth_replies_.find(e->ticket); it != auth_replies_.end()) {
          it->second.send(std::move(e->reply));
          auth_replies_.erase(it);
        }
        break;
      case UserauthEngine::Event::Kind::Banner: handler_.auth_banner(e->banner); break;
      case UserauthEngine::Event::Kind::Authenticated:
        // Delayed compression, if it was negotiated, starts only now that authentication has
        // succeeded.
        transport_.enable_delayed_compression();
        conn_.set_authenticated();
        // A server may drop a client that sends a global request before its login
        // (RFC 4252 section 6): keepalives start now; the start's deadline covers the time
        // before.
        keepalive_.start(now);
        break;
    }
  }
}

void SessionEngine::answer_sig_algs() {
  const auto& algs = transport_.server_sig_algs();
  // Until the algorithms are known, queries stay queued, and on_timer answers them at their
  // deadline with an empty list.
  if (!algs) return;
  for (auto& [deadline, reply] : std::exchange(sig_algs_queries_, {})) reply.send(*algs);
}

detail::ChannelEndpoint* SessionEngine::endpoint(ChannelId id) {
  auto it = endpoints_.find(id);
  return it == endpoints_.end() ? nullptr : it->second.shared.get();
}

std::optional<Want> SessionEngine::route(ConnectionDelivery d) {
  // route_channel sets a message only after finding an endpoint, so ep is never null when message
  // holds a value.
  auto [ep, message] = route_channel(d);
  // A full queue makes the whole session wait for its consumer; a closed or
  // discarding one drops the message.
  if (message && !ep->queue.try_send_or_full(*message)) {
    // The parked message lives in waiting_, which keeps the reference inside want::Room valid
    // until the next call to next().
    waiting_.emplace(Waiting{std::move(d), std::move(*message)});
    return want::Room{*ep, waiting_->message};
  }
  finish_delivery(d);
  return std::nullopt;
}

SessionEngine::ChannelRoute SessionEngine::route_channel(ConnectionDelivery& d) {
  if (auto* data = std::get_if<delivery::Data>(&d)) return route_data(*data);
  ChannelRoute r;
  if (auto* eof = std::get_if<delivery::Eof>(&d)) {
    if ((r.ep = endpoint(eof->id))) r.message = msg::Eof{};
  } else if (auto* closed = std::get_if<delivery::Closed>(&d)) {
    if ((r.ep = endpoint(closed->id))) r.message = msg::Close{};
  } else if (auto* notice = std::get_if<delivery::Notice>(&d)) {
    if ((r.ep = endpoint(notice->id))) r.message = std::move(notice->message);
  } else if (auto* grown = std::get_if<delivery::WindowGrown>(&d)) {
    // A grown window carries no message: it only wakes a writer blocked in channel_data.
    if ((r.ep = endpoint(grown->id))) r.ep->wake.notify();
  } else {
    // Deliveries that do not belong to a channel's queue are handled here.
    route_connection(d);
  }
  return r;
}

SessionEngine::ChannelRoute SessionEngine::route_data(delivery::Data& data) {
  ChannelRoute r{endpoint(data.id), std::nullopt};
  if (!r.ep) return r;
  // Only plain data can go to a sink; extended data is always queued as a message.
  if (!data.code && r.ep->data_sink) {
    // Its holder takes the bytes from here: no message is built.
    r.ep->data_sink(data.data);
  } else if (!r.ep->queue.discarding()) {
    // A message nobody will see is not built at all.
    std::vector<std::uint8_t> copy(data.data.begin(), data.data.end());
    r.message =
        data.code ? ChannelMsg(msg::ExtendedData{*data.code, std::move(copy)}) : ChannelMsg(msg::Data{std::move(copy)});
  }
  return r;
}

void SessionEngine::route_connection(ConnectionDelivery& d) {
  if (auto* ok = std::get_if<delivery::OpenConfirmed>(&d)) {
    on_open_confirmed(ok->id);
  } else if (auto* failed = std::get_if<delivery::OpenFailed>(&d)) {
    on_open_failed(*failed);
  } else if (auto* opened = std::get_if<delivery::ServerOpened>(&d)) {
    on_server_opened(*opened);
  } else if (auto* refused = std::get_if<delivery::Refused>(&d)) {
    KV_LOG(kv::log::Level::Warn, kLogTarget, "refused the server's \"" + refused->type + "\" channel: " + refused->why);
  } else if (auto* reply = std::get_if<delivery::GlobalReply>(&d)) {
    on_global_reply(*reply);
  }
}

void SessionEngine::on_open_confirmed(ChannelId id) {
  auto it = endpoints_.find(id);
  // A closed open_reply means the caller of open_channel stopped waiting, so the channel the
  // server confirmed is closed again at once.
  if (it == endpoints_.end() || it->second.open_reply.is_closed()) {
    // Nobody waits for this channel any more: close it again.
    conn_.close(id);
    if (it != endpoints_.end()) endpoints_.erase(it);
  } else {
    it->second.open_reply.send(detail::OpenResult{true, 0, {}});
  }
}

void SessionEngine::on_open_failed(delivery::OpenFailed& failed) {
  if (auto it = endpoints_.find(failed.id); it != endpoints_.end()) {
    it->second.open_reply.send(detail::OpenResult{false, failed.reason, std::move(failed.description)});
    // Resetting the queue lets the Channel's receiver see its end, and the entry is then erased.
    it->second.shared->queue.reset();
    endpoints_.erase(it);
  }
}

void SessionEngine::on_global_reply(delivery::GlobalReply& reply) {
  // Replies are matched by ticket; one for an unknown ticket is ignored.
  if (auto it = global_replies_.find(reply.ticket); it != global_replies_.end()) {
    it->second.send(detail::GlobalReply{reply.success, std::move(reply.data)});
    global_replies_.erase(it);
  }
}

// What follows a channel's message onto its queue: the handler's event, and the
// channel's bookkeeping.
void SessionEngine::finish_delivery(ConnectionDelivery& d) {
  if (auto* data = std::get_if<delivery::Data>(&d)) {
    // The payload's block, for a handler that keeps the bytes (no copy).
    const rt::BlockRef block = transport_.payload_block(data->data);
    if (data->code) {
      handler_.channel_extended_data(data->id, *data->code, data->data, block);
    } else {
      handler_.channel_data(data->id, data->data, block);
    }
    // This runs even when the message was dropped for a released Channel, so its window still
    // re-opens.
    conn_.consumed(data->id, data->data.size());
  } else if (auto* eof = std::get_if<delivery::Eof>(&d)) {
    handler_.channel_eof(eof->id);
  } else if (auto* closed = std::get_if<delivery::Closed>(&d)) {
    if (auto it = endpoints_.find(closed->id); it != endpoints_.end()) {
      // The queue is closed and any blocked writer is woken so it sees the channel's end; the
      // handler hears of the close even when no entry was found.
      it->second.shared->queue.reset();
      it->second.shared->wake.notify();
      endpoints_.erase(it);
    }
    handler_.channel_close(closed->id);
  }
}

void SessionEngine::on_server_opened(delivery::ServerOpened& opened) {
  auto link = link_.lock();
  // With every Handle and Channel gone there is nobody to hand the channel to, so it is closed at
  // once.
  if (!link) {
    conn_.close(opened.id);
    return;
  }
  auto [tx, rx] = rt::local_queue<ChannelMsg>(config_->channel_buffer_size);
  auto shared = std::make_shared<detail::ChannelEndpoint>();
  shared->id = opened.id;
  shared->queue = std::move(tx);
  // No open_reply is registered, because nobody waits for a channel the server opened.
  endpoints_.emplace(opened.id, Endpoint{shared, {}});
  Channel channel(opened.id, std::move(link), std::move(shared), std::move(rx));
  auto& open = opened.open;
  // Any type other than x11 or forwarded-tcpip goes to agent_channel_opened.
  if (open.type == "x11") {
    handler_.x11_channel_opened(std::move(channel), std::move(open.originator_address), open.originator_port);
  } else if (open.type == "forwarded-tcpip") {
    handler_.forwarded_tcpip_channel_opened(std::move(channel), std::move(open.connected_address), open.connected_port,
                                            std::move(open.originator_address), open.originator_port);
  } else {
    handler_.agent_channel_opened(std::move(channel));
  }
}

// ---- output and time ----

void SessionEngine::written(Clock::time_point now) {
  // A finished write counts as activity, and each writer waiting for room is woken once; the list
  // is emptied, so a writer has to register again through wait_for_room.
  last_activity_ = now;
  for (ChannelId id : std::exchange(room_waiters_, {})) {
    if (auto* ep = endpoint(id)) ep->wake.notify();
  }
}

// The one place that starts a re-key: by the bytes, packets or time since the last
// key exchange.
void SessionEngine::rekey_when_due(Clock::time_point now) {
  if (transport_.rekey_due(now)) transport_.start_rekey(now);
}

// Returns the earliest of up to four deadlines. For example, keepalive in 30 s, re-key in 60 s and
// a signature-algorithm query in 5 s gives the query's deadline.
std::optional<SessionEngine::Clock::time_point> SessionEngine::next_deadline() const {
  std::optional<Clock::time_point> d;
  auto take = [&](std::optional<Clock::time_point> t) {
    if (t && (!d || *t < *d)) d = t;
  };
  take(keepalive_.deadline());
  take(transport_.rekey_deadline());
  // Every query waits the same server_sig_algs_wait and is appended in time order, so the front of
  // the queue is always the earliest.
  if (!sig_algs_queries_.empty()) take(sig_algs_queries_.front().first);
  if (config_->inactivity_timeout && first_kex_done_) take(last_activity_ + *config_->inactivity_timeout);
  return d;
}

void SessionEngine::on_timer(Clock::time_point now) {
  // The keepalive is checked first, and a timeout ends the session before any other timer runs.
  switch (keepalive_.on_timer(now)) {
    case Keepalive::Action::Timeout: throw Error(ErrorCode::KeepaliveTimeout);
    case Keepalive::Action::SendRequest: conn_.keepalive(); break;
    case Keepalive::Action::None: break;
  }
  if (config_->inactivity_timeout && first_kex_done_ && now >= last_activity_ + *config_->inactivity_timeout) {
    throw Error(ErrorCode::InactivityTimeout);
  }
  // Expired queries are answered with whatever is known, or with an empty list, in their queued
  // order.
  while (!sig_algs_queries_.empty() && sig_algs_queries_.front().first <= now) {
    sig_algs_queries_.front().second.send(transport_.server_sig_algs().value_or(std::vector<std::string>{}));
    sig_algs_queries_.pop_front();
  }
  rekey_when_due(now);
}

// ---- commands ----

SessionEngine::AuthRequest SessionEngine::authenticate(AuthKind kind, crypto::SecretBytes message) {
  // Tickets come from one counter shared with forward(), so an auth ticket never equals a
  // global-request ticket.
  const std::uint64_t ticket = next_ticket_++;
  AuthRequest request;
  request.how = auth_.submit(ticket, kind, std::move(message));
  // AlreadyAuthenticated and Discarded get no reply channel; the driver acts on them without
  // waiting.
  if (request.how == UserauthEngine::Submitted::Sent || request.how == UserauthEngine::Submitted::Queued) {
    auto [tx, rx] = rt::local_oneshot<AuthReply>();
    auth_replies_.emplace(ticket, std::move(tx));
    request.reply = std::move(rx);
  }
  return request;
}

rt::LocalOneshotReceiver<std::vector<std::string>> SessionEngine::server_sig_algs(Clock::time_point now) {
  auto [tx, rx] = rt::local_oneshot<std::vector<std::string>>();
  // A value already known is answered at once, with no deadline.
  if (const auto& algs = transport_.server_sig_algs()) {
    tx.send(*algs);
  } else {
    sig_algs_queries_.emplace_back(now + config_->server_sig_algs_wait, std::move(tx));
  }
  return std::move(rx);
}

SessionEngine::OpenedChannel SessionEngine::open_channel(std::string_view type,
                                                         std::span<const std::uint8_t> type_data) {
  OpenedChannel opened;
  // If conn_ throws here, nothing has been registered yet; after it succeeds the endpoint is
  // stored together with open_reply so that a confirmation or failure can find it.
  opened.id = conn_.open_channel(type, type_data);
  auto [queue_tx, queue_rx] = rt::local_queue<ChannelMsg>(config_->channel_buffer_size);
  opened.endpoint = std::make_shared<detail::ChannelEndpoint>();
  opened.endpoint->id = opened.id;
  opened.endpoint->queue = std::move(queue_tx);
  opened.messages = std::move(queue_rx);
  auto [reply_tx, reply_rx] = rt::local_oneshot<detail::OpenResult>();
  opened.result = std::move(reply_rx);
  endpoints_.emplace(opened.id, Endpoint{opened.endpoint, std::move(reply_tx)});
  return opened;
}

rt::LocalOneshotReceiver<detail::GlobalReply> SessionEngine::forward(bool cancel, std::string_view address,
                                                                     std::uint32_t port) {
  const std::uint64_t ticket = next_ticket_++;
  // Both kinds of forward request take a ticket and get the reply routed back through
  // on_global_reply.
  if (cancel) {
    conn_.cancel_tcpip_forward(ticket, address, port);
  } else {
    conn_.tcpip_forward(ticket, address, port);
  }
  auto [tx, rx] = rt::local_oneshot<detail::GlobalReply>();
  global_replies_.emplace(ticket, std::move(tx));
  return std::move(rx);
}

void SessionEngine::disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) {
  transport_.send_disconnect(reason, description, language_tag);
}

void SessionEngine::channel_request(ChannelId id, std::string_view name, bool want_reply,
                                    std::span<const std::uint8_t> fields) {
  conn_.channel_request(id, name, want_reply, fields);
}

void SessionEngine::channel_eof(ChannelId id) {
  conn_.eof(id);
  // The channel's writer is woken so that a pending channel_data call sees the change.
  if (auto* ep = endpoint(id)) ep->wake.notify();
}

void SessionEngine::channel_close(ChannelId id) {
  conn_.close(id);
  if (auto* ep = endpoint(id)) ep->wake.notify();
}

std::optional<std::size_t> SessionEngine::channel_data(ChannelId id, std::span<const std::uint8_t> data,
                                                       Clock::time_point now) {
  // An empty result makes the driver raise a send error, and 0 makes it wait on the endpoint's
  // wake.
  auto n = conn_.data(id, data);
  // A long write runs without a reader pass between its steps: the byte limit of the
  // keys is checked here too, or it would be passed by up to the high water.
  rekey_when_due(now);
  return n;
}

void SessionEngine::channel_released(ChannelId id) {
  // The entry stays (later messages for the channel are dropped) until the server's
  // CLOSE; only the holder's side is gone.
  if (auto* ep = endpoint(id)) ep->queue.reset();
}

void SessionEngine::finish() {
  // Clearing the senders ends every pending reply receiver without a value.
  auth_replies_.clear();
  global_replies_.clear();
  sig_algs_queries_.clear();
  waiting_.reset();
  // The map is moved out before the loop and then cleared, so it is left empty whatever the move
  // leaves behind; each queue is closed and each writer woken.
  auto endpoints = std::move(endpoints_);
  endpoints_.clear();
  for (auto& [id, e] : endpoints) {
    e.open_reply.reset();
    e.shared->queue.reset();
    e.shared->wake.notify();
  }
}

}  // namespace kv::ssh
