/*
 * Keeps the client's side of the SSH connection protocol: a table of channels keyed by our local
 * id, a queue of global requests awaiting replies, and the remote forwards the server granted.
 * Calls from the client (open_channel, channel_request, data, eof, close, consumed) write messages
 * through sink_. on_message parses each incoming payload, dispatches it by type and returns a
 * ConnectionDelivery saying what happened. A request sent with send_request has an id that must be
 * handed back through sink_.answered once a reply, an UNIMPLEMENTED (on_unimplemented) or forget
 * settles it.
 */
#include "ssh/connection_engine.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "log/log.hpp"
#include "ssh/error.hpp"
#include "wire/endian.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {

namespace {
// Reason codes of CHANNEL_OPEN_FAILURE as RFC 4254 numbers them.
constexpr std::uint32_t kAdministrativelyProhibited = 1;
constexpr std::uint32_t kUnknownChannelType = 3;
constexpr const char* kTarget = "kv::ssh::connection";

// Data we send on a channel is bounded by the smaller of the server's maximum packet and
// kMaxDataPerMessage.
std::uint32_t capped_packet(std::uint32_t server_max) { return std::min(server_max, kMaxDataPerMessage); }
}  // namespace

// Finds the first id from next_id_ on that the table does not hold, and leaves next_id_ just past
// it.
ChannelId ConnectionEngine::allocate_id() {
  while (channels_.count(next_id_)) ++next_id_;
  return next_id_++;
}

// Only a channel that is confirmed and not yet closed by us may take requests, EOF or CLOSE; a
// pending or closing one gives nullptr.
ConnectionEngine::Entry* ConnectionEngine::open_entry(ChannelId id) {
  auto it = channels_.find(id);
  if (it == channels_.end() || !it->second.confirmed || it->second.close_sent) return nullptr;
  return &it->second;
}

// The 5-byte head is the message number followed by the server's id for the channel; the caller's
// tail follows it.
void ConnectionEngine::send_channel(std::uint8_t message, const Entry& entry, std::span<const std::uint8_t> tail) {
  std::array<std::uint8_t, 5> head{message};
  wire::store_u32(head.data() + 1, entry.remote_id);
  sink_.send(head, tail);
}

// Each request still waiting on the channel is settled before the entry is erased: its open, if
// unconfirmed, and every channel request awaiting a reply. None is left outstanding with the sink.
void ConnectionEngine::forget(Channels::iterator it) {
  if (!it->second.confirmed) sink_.answered(it->second.open_request);
  for (const std::uint64_t r : it->second.requests) sink_.answered(r);
  channels_.erase(it);
}

ChannelId ConnectionEngine::open_channel(std::string_view type, std::span<const std::uint8_t> type_data) {
  if (!authenticated_) throw Error(ErrorCode::NotAuthenticated);
  ChannelId id = next_id_;
  while (channels_.count(id)) ++id;
  // Sent first: a message the sink refuses (too large) leaves no channel behind.
  const std::uint64_t request = sink_.send_request(channel_open(type, id, window_size_, max_packet_, type_data));
  // next_id_ moves only after the send succeeded, so a refused open leaves both the table and
  // next_id_ as they were.
  next_id_ = id + 1;
  Entry entry;
  // The entry starts unconfirmed with our full window; the server's id, window and packet size
  // come with its confirmation.
  entry.local_window = window_size_;
  entry.open_request = request;
  channels_.emplace(id, entry);
  return id;
}

void ConnectionEngine::global(Pending pending, std::string_view name, std::span<const std::uint8_t> data) {
  if (!authenticated_) throw Error(ErrorCode::NotAuthenticated);
  // The pending entry joins the back of globals_, and on_global_reply answers from the front in
  // the order the server replies.
  pending.request = sink_.send_request(global_request(name, true, data));
  globals_.push_back(std::move(pending));
}

void ConnectionEngine::tcpip_forward(Ticket ticket, std::string_view address, std::uint32_t port) {
  // The asked port fills both port and bound_port; granted() settles bound_port from the server's
  // reply.
  global(Pending{PendingKind::Forward, ticket, Forward{std::string(address), port, port}}, "tcpip-forward",
         forward_data(address, port));
}

void ConnectionEngine::cancel_tcpip_forward(Ticket ticket, std::string_view address, std::uint32_t port) {
  global(Pending{PendingKind::CancelForward, ticket, Forward{std::string(address), port, port}}, "cancel-tcpip-forward",
         forward_data(address, port));
}

void ConnectionEngine::keepalive() {
  const std::uint64_t request = sink_.send_request(global_request("keepalive@openssh.com", true, {}));
  // Keepalives want a reply so the server answers, but they carry ticket 0 and their reply is
  // dropped in on_global_reply.
  globals_.push_back(Pending{PendingKind::Keepalive, 0, {}, request});
}

bool ConnectionEngine::channel_request(ChannelId id, std::string_view name, bool want_reply,
                                       std::span<const std::uint8_t> fields) {
  Entry* entry = open_entry(id);
  if (!entry) return false;
  wire::Writer tail;
  tail.string(name).boolean(want_reply).raw(fields);
  // With a reply wanted, the request id queues on the entry; on_request_reply settles these ids
  // from the front as replies come in.
  if (want_reply) {
    std::array<std::uint8_t, 5> head{kMsgChannelRequest};
    wire::store_u32(head.data() + 1, entry->remote_id);
    entry->requests.push_back(sink_.send_request(head, tail.bytes()));
  } else {
    send_channel(kMsgChannelRequest, *entry, tail.bytes());
  }
  // Set once such a request is sent, whatever the answer. From then on refusal() accepts the
  // matching server-opened channels.
  if (name == "x11-req") x11_requested_ = true;
  if (name == "auth-agent-req@openssh.com") agent_requested_ = true;
  return true;
}

bool ConnectionEngine::eof(ChannelId id) {
  Entry* entry = open_entry(id);
  // At most one EOF per channel: a second call, or one on a pending or closing channel, gives
  // false and sends nothing.
  if (!entry || entry->eof_sent) return false;
  entry->eof_sent = true;
  send_channel(kMsgChannelEof, *entry, {});
  return true;
}

bool ConnectionEngine::close(ChannelId id) {
  Entry* entry = open_entry(id);
  if (!entry) return false;
  // Marked before sending, so later data, requests, EOF and a second close are refused. The entry
  // stays until the server's CLOSE arrives.
  entry->close_sent = true;
  send_channel(kMsgChannelClose, *entry, {});
  return true;
}

bool ConnectionEngine::writable(ChannelId id) const {
  auto it = channels_.find(id);
  // Writable means confirmed, with neither our EOF nor our CLOSE sent yet.
  return it != channels_.end() && it->second.confirmed && !it->second.close_sent && !it->second.eof_sent;
}

std::optional<std::size_t> ConnectionEngine::data(ChannelId id, std::span<const std::uint8_t> data) {
  if (!writable(id)) return std::nullopt;
  Entry& entry = channels_.at(id);
  // Result: nullopt when the channel cannot take data, 0 for empty data or a closed window (the
  // caller waits for WindowGrown), otherwise the bytes sent.
  if (data.empty() || entry.remote_window == 0) return 0;
  // A server maximum packet of 0 is raised to 1 before next_data_chunk sizes this message.
  const std::uint32_t n =
      next_data_chunk(data.size(), entry.remote_window, std::max<std::uint32_t>(entry.remote_max_packet, 1));
  std::array<std::uint8_t, 9> head{kMsgChannelData};
  wire::store_u32(head.data() + 1, entry.remote_id);
  wire::store_u32(head.data() + 5, n);
  sink_.send(head, data.first(n));
  // The server's window is charged with what was sent, so once it reaches 0 further calls return
  // 0.
  entry.remote_window -= n;
  return n;
}

void ConnectionEngine::consumed(ChannelId id, std::size_t n) {
  auto it = channels_.find(id);
  if (it == channels_.end()) return;
  Entry& entry = it->second;
  // Clamped, so consuming more than the window has left brings it to 0 instead of wrapping.
  entry.local_window -= static_cast<std::uint32_t>(std::min<std::size_t>(n, entry.local_window));
  // Re-opened to its full size once less than half of it is left; what holds a fast
  // server back is the channel queue's bound, not the window.
  if (entry.local_window < window_size_ / 2 && !entry.close_sent) {
    // With window_size_ 2,097,152, consuming 1,100,000 leaves 997,152, below 1,048,576. An adjust
    // of 1,100,000 restores 2,097,152. After our CLOSE, no adjust is sent.
    sink_.send(window_adjust(entry.remote_id, window_size_ - entry.local_window));
    entry.local_window = window_size_;
  }
}

// Returns nullopt to accept, or the reason to refuse. x11 and agent channels need our earlier
// request; any other type must match a granted forward by address and bound port.
std::optional<std::string> ConnectionEngine::refusal(const conn::ChannelOpen& open) const {
  if (open.type == "x11") {
    if (!x11_requested_) return "X11 forwarding was not requested";
    return std::nullopt;
  }
  if (open.type == "auth-agent@openssh.com") {
    if (!agent_requested_) return "agent forwarding was not requested";
    return std::nullopt;
  }
  for (const auto& f : forwards_) {
    if (f.address == open.connected_address && f.bound_port == open.connected_port) return std::nullopt;
  }
  return "no remote forward for " + open.connected_address + ":" + std::to_string(open.connected_port);
}

ConnectionDelivery ConnectionEngine::on_server_open(conn::ChannelOpen open) {
  // Three outcomes. An unknown type, or any open before login, is refused and reported as nothing.
  // An unrequested one is refused and reported as Refused. An accepted one is confirmed at once
  // under a fresh local id.
  const bool known = open.type == "x11" || open.type == "forwarded-tcpip" || open.type == "auth-agent@openssh.com";
  if (!known) {
    sink_.send(open_failure(open.sender, kUnknownChannelType, "unknown channel type"));
    return std::monostate{};
  }
  if (!authenticated_) {
    sink_.send(open_failure(open.sender, kAdministrativelyProhibited, "not accepted"));
    return std::monostate{};
  }
  if (auto why = refusal(open)) {
    // The server gets only a generic description; the detailed reason goes to the caller.
    sink_.send(open_failure(open.sender, kAdministrativelyProhibited, "not requested"));
    return delivery::Refused{std::move(open.type), std::move(*why)};
  }
  const ChannelId id = allocate_id();
  Entry entry;
  entry.remote_id = open.sender;
  // A server-opened channel is confirmed on creation, so it takes data and requests straight away.
  entry.confirmed = true;
  entry.remote_window = open.window;
  entry.remote_max_packet = capped_packet(open.max_packet);
  entry.local_window = window_size_;
  channels_.emplace(id, entry);
  sink_.send(open_confirmation(open.sender, id, window_size_, max_packet_));
  return delivery::ServerOpened{id, std::move(open)};
}

// The messages that name one of our channels by its local id.
template <class M>
ConnectionDelivery ConnectionEngine::on_channel(M& message) {
  // recipient is our local id, the table's key.
  auto it = channels_.find(message.recipient);
  if (it == channels_.end()) return std::monostate{};  // a channel we no longer track
  if constexpr (std::is_same_v<M, conn::OpenConfirmation> || std::is_same_v<M, conn::OpenFailure>) {
    return on_open_answer(it, message);
  } else {
    // A pending channel may only receive its open answer; anything else first throws a protocol
    // error.
    if (!it->second.confirmed) throw Error::protocol("message for a channel not yet open");
    return on_open_channel(it, message);
  }
}

ConnectionDelivery ConnectionEngine::on_message(std::span<const std::uint8_t> payload) {
  ConnectionMessage m = parse_connection_message(payload);
  return std::visit(
      [&](auto& message) -> ConnectionDelivery {
        using M = std::decay_t<decltype(message)>;
        if constexpr (std::is_same_v<M, conn::GlobalRequest>) {
          return on_global_request(message);
        } else if constexpr (std::is_same_v<M, conn::RequestSuccess>) {
          // payload[0], the message number, is passed on so that a reply nobody asked for can be
          // named in the error.
          return on_global_reply(payload[0], &message);
        } else if constexpr (std::is_same_v<M, conn::RequestFailure>) {
          return on_global_reply(payload[0], nullptr);
        } else if constexpr (std::is_same_v<M, conn::ChannelOpen>) {
          return on_server_open(std::move(message));
        } else {
          return on_channel(message);
        }
      },
      m);
}

ConnectionDelivery ConnectionEngine::on_global_request(const conn::GlobalRequest& request) {
  // Every server global request is declined, with a reply only when the server wants one.
  if (request.want_reply) sink_.send(request_failure());
  return std::monostate{};
}

ConnectionDelivery ConnectionEngine::on_global_reply(std::uint8_t message, const conn::RequestSuccess* success) {
  // A reply with no request waiting is an unexpected message.
  if (globals_.empty()) throw Error::unexpected_message(message);
  Pending pending = std::move(globals_.front());
  globals_.pop_front();
  sink_.answered(pending.request);
  if (pending.kind == PendingKind::Keepalive) return std::monostate{};
  delivery::GlobalReply reply{pending.ticket, false, {}};
  if (success == nullptr) return reply;
  reply.success = true;
  reply.data.assign(success->data.begin(), success->data.end());
  // A granted forward is recorded for later forwarded-tcpip opens. A granted cancel removes
  // records with the same address whose asked or bound port equals the port given.
  if (pending.kind == PendingKind::Forward) {
    granted(std::move(pending.forward), reply.data);
  } else if (pending.kind == PendingKind::CancelForward) {
    const Forward& f = pending.forward;
    std::erase_if(forwards_, [&](const Forward& g) {
      return g.address == f.address && (g.port == f.port || g.bound_port == f.port);
    });
  }
  return reply;
}

// With a 4-byte reply, the server's number is kept only when port 0 was asked for: asking 0 and
// getting 8080 records 8080. An empty reply records the forward only for a nonzero port. Any other
// reply records nothing.
void ConnectionEngine::granted(Forward forward, std::span<const std::uint8_t> reply) {
  // The port the server bound: its reply's number, or the one asked for.
  if (reply.size() == 4) {
    forward.bound_port = wire::load_u32(reply.data());
    if (forward.port != 0) forward.bound_port = forward.port;
    forwards_.push_back(std::move(forward));
  } else if (reply.empty() && forward.port != 0) {
    forwards_.push_back(std::move(forward));
  }
}

ConnectionDelivery ConnectionEngine::on_open_answer(Channels::iterator it, const conn::OpenConfirmation& c) {
  Entry& entry = it->second;
  // A second confirmation is a protocol error. The first settles the open request and fills in the
  // server's side.
  if (entry.confirmed) throw Error::protocol("second confirmation for a channel");
  sink_.answered(entry.open_request);
  entry.confirmed = true;
  entry.remote_id = c.sender;
  entry.remote_window = c.window;
  entry.remote_max_packet = capped_packet(c.max_packet);
  // The delivery carries the server's max packet as sent, while the entry keeps the capped one.
  return delivery::OpenConfirmed{it->first, c.window, c.max_packet};
}

ConnectionDelivery ConnectionEngine::on_open_answer(Channels::iterator it, conn::OpenFailure& f) {
  if (it->second.confirmed) throw Error::protocol("open failure for an open channel");
  const ChannelId id = it->first;
  // forget settles the open request and drops the entry; the server's reason is passed on.
  forget(it);
  return delivery::OpenFailed{id, f.reason, std::move(f.description)};
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::WindowAdjust& w) {
  Entry& entry = it->second;
  // Summed in 64 bits and capped at 0xffffffff, so a large adjust cannot wrap: 0xfffffff0 plus
  // 0x20 stays 0xffffffff.
  const std::uint64_t grown = std::uint64_t{entry.remote_window} + w.bytes;
  entry.remote_window = static_cast<std::uint32_t>(std::min<std::uint64_t>(grown, 0xffffffffu));
  return delivery::WindowGrown{it->first};
}

// Data, or a second EOF, after the server's EOF is logged and dropped rather than treated as an
// error.
bool ConnectionEngine::after_eof(Channels::const_iterator it, const char* what) {
  if (!it->second.eof_received) return false;
  KV_LOG(kv::log::Level::Debug, kTarget,
         std::string(what) + " after the server's end of file on channel " + std::to_string(it->first) + " dropped");
  return true;
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::Data& d) {
  if (after_eof(it, "data")) return std::monostate{};
  return delivery::Data{it->first, std::nullopt, d.data};
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::ExtendedData& d) {
  if (after_eof(it, "data")) return std::monostate{};
  return delivery::Data{it->first, d.code, d.data};
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::Eof& /*eof*/) {
  if (after_eof(it, "a second end of file")) return std::monostate{};
  it->second.eof_received = true;
  return delivery::Eof{it->first};
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::Close& /*close*/) {
  const ChannelId id = it->first;
  const bool close_sent = it->second.close_sent;
  const std::uint32_t remote = it->second.remote_id;
  // The entry goes at once. If we had not sent CLOSE, ours answers the server's, addressed with
  // the remote id saved before forget erased it.
  forget(it);
  if (!close_sent) sink_.send(channel_message(kMsgChannelClose, remote, {}));
  return delivery::Closed{id};
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, conn::ChannelRequest& r) {
  // Server channel requests are declined whenever a reply is wanted; a parsed message in the
  // request still reaches the channel as a notice.
  if (r.want_reply) sink_.send(channel_failure(it->second.remote_id));
  if (r.message) return delivery::Notice{it->first, std::move(*r.message)};
  return std::monostate{};
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::ChannelSuccess& /*reply*/) {
  return on_request_reply(it, msg::Success{});
}

ConnectionDelivery ConnectionEngine::on_open_channel(Channels::iterator it, const conn::ChannelFailure& /*reply*/) {
  return on_request_reply(it, msg::Failure{});
}

ConnectionDelivery ConnectionEngine::on_request_reply(Channels::iterator it, ChannelMsg reply) {
  Entry& entry = it->second;
  // A reply with no request queued settles nothing but is still passed on to the channel.
  if (!entry.requests.empty()) {
    sink_.answered(entry.requests.front());
    entry.requests.pop_front();
  }
  return delivery::Notice{it->first, std::move(reply)};
}

// For a request the server answered with UNIMPLEMENTED, the global queue is searched first, then
// each channel's pending open and its channel requests. The first match is settled and reported as
// a failure; a keepalive's is dropped.
ConnectionDelivery ConnectionEngine::on_unimplemented(std::uint64_t request) {
  sink_.answered(request);
  if (auto g = std::find_if(globals_.begin(), globals_.end(), [&](const Pending& p) { return p.request == request; });
      g != globals_.end()) {
    const Pending pending = std::move(*g);
    globals_.erase(g);
    if (pending.kind == PendingKind::Keepalive) return std::monostate{};
    return delivery::GlobalReply{pending.ticket, false, {}};
  }
  for (auto it = channels_.begin(); it != channels_.end(); ++it) {
    Entry& entry = it->second;
    if (!entry.confirmed && entry.open_request == request) {
      const ChannelId id = it->first;
      forget(it);
      // Reported with the unknown-channel-type code.
      return delivery::OpenFailed{id, kUnknownChannelType, "the server does not implement channel opens"};
    }
    if (auto r = std::find(entry.requests.begin(), entry.requests.end(), request); r != entry.requests.end()) {
      // Later replies on the channel answer the requests after this one.
      entry.requests.erase(r);
      return delivery::Notice{it->first, msg::Failure{}};
    }
  }
  return std::monostate{};
}

}  // namespace kv::ssh
