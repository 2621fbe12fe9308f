// The policy of a client session, sans I/O. It owns the transport and the
// user-authentication and connection engines and sits between them and the session's
// holders:
//   - it routes each message the server sends to the layer its number belongs to, and
//     answers any other with UNIMPLEMENTED;
//   - it hands what arrives on: channel messages onto the channels' queues (the
//     endpoints), events to the handler, answers to the callers' requests (each request
//     gets a one-shot reply);
//   - it pins the host key of the first key exchange (a re-key must present it again),
//     decides when to re-key, runs the keepalive and inactivity rules, and answers the
//     questions for "server-sig-algs" (waiting at most the configured time for the server's
//     EXT_INFO).
// Bytes, time and commands in; wire bytes (output()), deliveries and deadlines
// (next_deadline()) out. What it cannot do on its own, it asks of its driver through
// next(). Every failure is thrown (as the layers throw it, or as the handler's event
// threw it); the engine must not be used after one: the driver ends the session.
// Not thread-safe: owned by the session's driver, used on its executor's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "keys/public_key.hpp"
#include "runtime/local_oneshot.hpp"
#include "runtime/local_queue.hpp"
#include "ssh/channel_msg.hpp"
#include "ssh/config.hpp"
#include "ssh/connection_engine.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/handler.hpp"
#include "ssh/keepalive.hpp"
#include "ssh/message_sink.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth_engine.hpp"

namespace kv::ssh {

// Channel writers wait while this much output is not yet written.
inline constexpr std::size_t kOutputHighWater = 1024 * 1024;

// What the engine wants of its driver (see SessionEngine::next).
namespace want {
// The first key exchange shows this host key: ask the handler, then host_key_checked().
struct CheckHostKey {
  keys::PublicKey key;
};
// The channel's queue is full: send `message` on it (waiting for room), then call next()
// again, which finishes the delivery. Give no input meanwhile: the delivery's bytes are
// still in the receive buffer.
struct Room {
  detail::ChannelEndpoint& endpoint;
  ChannelMsg& message;
};
// The first key exchange is done (session_id() is set): the session is open.
struct Started {};
// The server sent DISCONNECT (disconnect_received()): nothing more comes.
struct Disconnected {};
}  // namespace want

using Want = std::variant<want::CheckHostKey, want::Room, want::Started, want::Disconnected>;

class SessionEngine final : private MessageSink {
 public:
  using Clock = std::chrono::steady_clock;

  // `handler` gets the session's events; it must outlive every call that may raise one
  // (the input and the commands; not finish()).
  SessionEngine(std::shared_ptr<const Config> config, std::string server_id, Handler& handler);
  ~SessionEngine() override;

  // Channels the server opens are handed out with this link (none once it has expired:
  // they are closed again).
  void set_link(std::weak_ptr<detail::SessionLink> link) { link_ = std::move(link); }

  // Sends our first KEXINIT and takes what was read after the identification line.
  void start(Clock::time_point now, std::span<const std::uint8_t> leftover);

  // ---- input ----
  // Room for at least `n` bytes to read into, then what was read.
  std::span<std::uint8_t> read_buffer(std::size_t n) { return transport_.read_buffer(n); }
  void commit_read(std::size_t n) { transport_.commit_read(n); }
  // Lets go of the receive buffer while it holds nothing.
  void release_read_buffer() { transport_.release_read_buffer(); }
  // The stream ended: throws what ends the session (a packet failure the transport still
  // holds back, else the end of the stream).
  [[noreturn]] void end_of_stream() const;

  // Processes what has been read as far as it can alone. nullopt: it needs more input.
  // Otherwise what it wants first (see want::); call next() again after seeing to it.
  std::optional<Want> next(Clock::time_point now);
  // The session is ending: next() takes no further message.
  void stop() { stopped_ = true; }
  // The handler's answer to CheckHostKey. Throws Error UnknownKey when it refused.
  void host_key_checked(bool accepted);

  // ---- output ----
  // Wire bytes waiting to be written; the driver writes and clears them.
  WireBytes& output() { return transport_.output(); }
  // Output was written at `now`: it counts as activity, and channel writers that wait
  // for the output to drain look again.
  void written(Clock::time_point now);
  // Whether channel writers should wait for the output to drain first.
  bool output_backlogged() { return transport_.output().size() + transport_.held_bytes() >= kOutputHighWater; }

  // ---- time ----
  // The earliest deadline: keepalive, re-key, a question for "server-sig-algs", inactivity.
  std::optional<Clock::time_point> next_deadline() const;
  // Acts on what is due by `now`. Throws Error KeepaliveTimeout, InactivityTimeout.
  void on_timer(Clock::time_point now);

  // ---- commands of the session's holders ----
  // Each may throw what the layers throw (the session's failure), and MessageTooLarge for
  // a message that cannot fit in one packet (nothing sent; the session goes on).
  struct AuthRequest {
    UserauthEngine::Submitted how = UserauthEngine::Submitted::Discarded;
    rt::LocalOneshotReceiver<AuthReply> reply;  // for Sent and Queued
  };
  AuthRequest authenticate(AuthKind kind, crypto::SecretBytes message);
  // The server's "server-sig-algs": at once when known; otherwise when its EXT_INFO
  // comes, or as none once Config::server_sig_algs_wait has passed.
  rt::LocalOneshotReceiver<std::vector<std::string>> server_sig_algs(Clock::time_point now);
  struct OpenedChannel {
    ChannelId id = 0;
    std::shared_ptr<detail::ChannelEndpoint> endpoint;
    rt::LocalQueueReceiver<ChannelMsg> messages;
    rt::LocalOneshotReceiver<detail::OpenResult> result;  // the server's answer
  };
  OpenedChannel open_channel(std::string_view type, std::span<const std::uint8_t> type_data);
  rt::LocalOneshotReceiver<detail::GlobalReply> forward(bool cancel, std::string_view address, std::uint32_t port);
  // Sealed at once, whatever waits.
  void disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag);
  void channel_request(ChannelId id, std::string_view name, bool want_reply, std::span<const std::uint8_t> fields);
  void channel_eof(ChannelId id);
  void channel_close(ChannelId id);
  // One data message with the first bytes of `data` (see ConnectionEngine::data); a
  // re-key falls due by the bytes sent too.
  std::optional<std::size_t> channel_data(ChannelId id, std::span<const std::uint8_t> data, Clock::time_point now);
  // The channel's writer waits for the output to drain: its endpoint is woken once some
  // has been written.
  void wait_for_room(ChannelId id) { room_waiters_.push_back(id); }
  // The holder of a channel let it go: later messages for it are dropped.
  void channel_released(ChannelId id);

  // The answers to an information request are due: the session takes nothing else from
  // its callers meanwhile.
  bool answers_due() const { return auth_.answers_due(); }
  bool started() const { return first_kex_done_; }
  const std::vector<std::uint8_t>& session_id() const { return transport_.session_id(); }
  const std::optional<DisconnectReceived>& disconnect_received() const { return received_; }

  // The session has ended: requests still waiting fail (their reply slots go), every
  // channel queue ends, channel writers waiting wake up (to fail).
  void finish();

 private:
  // MessageSink: the layers' messages go to the transport.
  void send(std::span<const std::uint8_t> payload) override;
  void send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override;
  std::uint64_t send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) override;
  void answered(std::uint64_t request) override { transport_.answered(request); }

  // Liveness: what the server sent counts once it has been decoded.
  void note_received(Clock::time_point now);
  void rekey_when_due(Clock::time_point now);
  std::optional<Want> on_payload(std::span<const std::uint8_t> payload, std::uint32_t sequence, Clock::time_point now);
  void on_auth_events(Clock::time_point now);
  void answer_sig_algs();
  detail::ChannelEndpoint* endpoint(ChannelId id);
  // Hands a delivery on: its message onto the channel's queue, then the rest (finish_delivery).
  // A Room want when the queue is full: the rest waits for the next call of next().
  std::optional<Want> route(ConnectionDelivery d);
  // A channel's delivery: its endpoint, and the message for its queue (none: nothing to
  // queue). What is not a channel's goes on to route_connection.
  struct ChannelRoute {
    detail::ChannelEndpoint* ep = nullptr;
    std::optional<ChannelMsg> message;
  };
  ChannelRoute route_channel(ConnectionDelivery& d);
  ChannelRoute route_data(delivery::Data& data);
  // The connection's own deliveries: channel opens, refusals, global replies.
  void route_connection(ConnectionDelivery& d);
  void on_open_confirmed(ChannelId id);
  void on_open_failed(delivery::OpenFailed& failed);
  void on_global_reply(delivery::GlobalReply& reply);
  void finish_delivery(ConnectionDelivery& d);
  void on_server_opened(delivery::ServerOpened& opened);

  std::shared_ptr<const Config> config_;
  Handler& handler_;
  Transport transport_;
  UserauthEngine auth_;
  ConnectionEngine conn_;
  Keepalive keepalive_;
  std::weak_ptr<detail::SessionLink> link_;

  bool stopped_ = false;
  bool first_kex_done_ = false;
  std::optional<keys::PublicKey> offered_key_;  // shown to the handler, not yet answered
  std::optional<keys::PublicKey> first_host_key_;
  std::optional<DisconnectReceived> received_;
  Clock::time_point last_activity_{};
  std::uint64_t packets_seen_ = 0;  // transport_.packets_received() at the last note_received()

  // A delivery whose message waits for room in its channel's queue.
  struct Waiting {
    ConnectionDelivery delivery;
    ChannelMsg message;
  };
  std::optional<Waiting> waiting_;

  std::uint64_t next_ticket_ = 1;
  std::unordered_map<std::uint64_t, rt::LocalOneshotSender<AuthReply>> auth_replies_;
  std::unordered_map<std::uint64_t, rt::LocalOneshotSender<detail::GlobalReply>> global_replies_;
  std::deque<std::pair<Clock::time_point, rt::LocalOneshotSender<std::vector<std::string>>>> sig_algs_queries_;
  struct Endpoint {
    std::shared_ptr<detail::ChannelEndpoint> shared;
    rt::LocalOneshotSender<detail::OpenResult> open_reply;  // until the server answers our open
  };
  // Entries leave only in finish_delivery() and finish(): an endpoint stays put while a
  // delivery waits for room in its queue.
  std::map<ChannelId, Endpoint> endpoints_;
  std::vector<ChannelId> room_waiters_;
};

}  // namespace kv::ssh
