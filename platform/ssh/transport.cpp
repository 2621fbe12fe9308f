/*
 * Runs the client side of the transport layer without doing I/O. Incoming bytes go to the
 * PacketOpener; poll() takes packets out one at a time and handle() dispatches them by message
 * number. Outgoing payloads pass through queue() or seal() to the PacketSealer, which writes into
 * out_. A key exchange moves phase_ through AwaitGexGroup or AwaitReply to AwaitVerdict and waits
 * there for host_key_accepted(). It then goes to AwaitNewkeys until the server's NEWKEYS brings it
 * back to Idle. Upper-layer payloads are held while our KEXINIT is out and sealed under the new
 * keys right after our NEWKEYS; watched_ maps a later UNIMPLEMENTED back to the send_request id.
 */
#include "ssh/transport.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "error/debug.hpp"
#include "log/log.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/error.hpp"
#include "ssh/keys_derive.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"
#include "ssh/packet_protection.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

constexpr const char* kTarget = "kv::ssh::transport";

// Messages 30 to 49 belong to the negotiated key-exchange method and are routed to on_kex_message.
bool is_kex_method_message(std::uint8_t m) { return m >= 30 && m <= 49; }

// Runs f, turning the packet layer's PacketError into our Error.
template <typename F>
auto guarded(F&& f) {
  try {
    return f();
  } catch (const PacketError& e) {
    throw Error::crypto(e.debug());
  }
}

}  // namespace

Transport::Transport(std::shared_ptr<const Config> config, std::string server_id)
    : config_(std::move(config)), server_id_(std::move(server_id)) {}

Transport::~Transport() = default;

void Transport::start(Clock::time_point now) {
  last_kex_time_ = now;
  send_kexinit();
}

void Transport::send_kexinit() {
  // The 16-byte cookie is random; a failing RAND_bytes throws instead of sending a predictable
  // cookie.
  std::array<std::uint8_t, 16> cookie{};
  if (RAND_bytes(cookie.data(), static_cast<int>(cookie.size())) != 1) {
    throw Error::crypto(PacketError::crypto("RAND_bytes").debug());
  }
  our_kexinit_ = client_kexinit(config_->preferred, !first_kex_done_, cookie);
  // The encoded payload is kept because it enters the exchange hash through ExchangeIds in
  // on_kex_message.
  our_kexinit_payload_ = encode_kexinit(our_kexinit_);
  seal(our_kexinit_payload_);
  our_kexinit_sent_ = true;
  // The phase is only set from Idle. When called from on_kexinit, that method sets the real phase
  // right after.
  if (phase_ == Phase::Idle) phase_ = Phase::AwaitKexinit;
}

// Transport messages are sealed at once and bypass held_, even during a key exchange; each
// sequence number is still checked for a wrap.
void Transport::seal(std::span<const std::uint8_t> payload) {
  note_sequence(guarded([&] { return sealer_.seal(payload, out_); }));
}

void Transport::send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  queue(head, tail, std::nullopt);
}

void Transport::send(std::span<const std::uint8_t> payload) { queue(payload, {}, std::nullopt); }

std::uint64_t Transport::send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  // Request ids only grow, so each Watched entry is unique. The entry is added before queue() so
  // sealed_request can fill in its sequence, and removed again if queue() throws. An empty head is
  // recorded as message 0.
  const std::uint64_t request = next_request_++;
  watched_.push_back(Watched{request, head.empty() ? std::uint8_t{0} : head[0], std::nullopt});
  try {
    queue(head, tail, request);
  } catch (...) {
    watched_.pop_back();
    throw;
  }
  return request;
}

// An unknown id is ignored; after this call an UNIMPLEMENTED naming the request is only logged.
void Transport::answered(std::uint64_t request) {
  if (auto it = std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.request == request; });
      it != watched_.end()) {
    watched_.erase(it);
  }
}

void Transport::queue(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                      std::optional<std::uint64_t> request) {
  // While a key exchange runs the parts are joined and copied, because the caller's spans do not
  // outlive the call. The copies are sealed in order by host_key_accepted().
  if (our_kexinit_sent_ || phase_ == Phase::AwaitVerdict) {
    crypto::SecretBytes joined(head);
    joined.append(tail);
    held_bytes_ += joined.size();
    held_.push_back(Held{std::move(joined), request});
    return;
  }
  const std::uint32_t sequence = guarded([&] { return sealer_.seal(head, tail, out_); });
  note_sequence(sequence);
  if (request) sealed_request(*request, sequence);
}

void Transport::sealed_request(std::uint64_t request, std::uint32_t sequence) {
  for (auto& w : watched_) {
    if (w.request == request) w.sequence = sequence;
  }
}

std::span<std::uint8_t> Transport::read_buffer(std::size_t n) { return opener_.prepare(n); }

void Transport::commit_read(std::size_t n) { opener_.commit(n); }

void Transport::feed(std::span<const std::uint8_t> bytes) { opener_.feed(bytes); }

// The lambda returns 0 only so that guarded() has a value to return.
void Transport::end_of_stream() const {
  guarded([&] {
    opener_.end_of_stream();
    return 0;
  });
}

void Transport::note_sequence(std::uint32_t sequence) {
  // The packet after this one would reuse sequence number 0. Later that is allowed (and
  // prevented by re-keying); in the first exchange of a strict session it is fatal,
  // because the numbers must be those the exchange started with.
  if (sequence != UINT32_MAX || first_kex_done_) return;
  // The wrap is recorded even when strict_ is still unknown, since strictness is decided only in
  // on_kexinit, which then fails on this flag.
  wrapped_in_first_kex_ = true;
  if (strict_) throw Error::kex_failed("sequence number wrapped during the first key exchange");
}

std::optional<TransportEvent> Transport::poll() {
  // Calling poll() before the verdict is a call-order bug, so it throws logic_error rather than
  // Error.
  if (phase_ == Phase::AwaitVerdict) throw std::logic_error("Transport::poll while the host key is being checked");
  for (;;) {
    std::optional<Packet> packet = guarded([&] { return opener_.next(); });
    if (!packet) return std::nullopt;
    ++packets_received_;
    // Packets that give no event, such as IGNORE or key-exchange messages, are consumed and the
    // loop goes on until an event comes or input runs out.
    if (auto event = handle(*packet)) return event;
  }
}

void Transport::check_strict(std::uint8_t message) const {
  // During the first key exchange of a strict session only its own messages may come.
  if (strict_ && !first_kex_done_) throw Error::strict_kex_violation(message);
}

std::optional<TransportEvent> Transport::handle(Packet packet) {
  // An empty payload has no message number to dispatch on.
  if (packet.payload.empty()) throw Error::protocol("empty payload");
  const std::uint8_t message = packet.payload[0];
  const std::span<const std::uint8_t> payload = packet.payload;
  note_sequence(packet.sequence);
  // Only the very first packet is examined; a non-KEXINIT first message is kept so on_kexinit can
  // refuse it in a strict session.
  if (!any_packet_received_) {
    any_packet_received_ = true;
    if (message != kMsgKexinit) first_message_ = message;
  }

  switch (message) {
    case kMsgDisconnect: {
      TransportEvent ev;
      ev.kind = TransportEvent::Kind::Disconnected;
      // A read failure leaves the fields that were not read at their defaults.
      try {
        wire::Reader r(payload.subspan(1));
        ev.disconnect.reason_code = r.u32();
        ev.disconnect.description = r.string();
        ev.disconnect.language_tag = r.string();
      } catch (const wire::Error&) {
        // A truncated DISCONNECT still ends the session; keep what could be read.
      }
      return ev;
    }
    case kMsgIgnore: check_strict(message); return std::nullopt;
    case kMsgDebug: {
      check_strict(message);
      try {
        wire::Reader r(payload.subspan(1));
        // The leading boolean is read and ignored; only the text is logged, quoted.
        r.boolean();
        const auto text = r.text();
        KV_LOG(kv::log::Level::Debug, kTarget, "server debug message: " + err::quote(text));
      } catch (const wire::Error&) {
      }
      return std::nullopt;
    }
    case kMsgUnimplemented: check_strict(message); return on_unimplemented(payload);
    case kMsgKexinit: return on_kexinit(payload);
    case kMsgNewkeys: return on_newkeys(payload);
    case kMsgExtInfo: check_strict(message); return on_ext_info(payload);
    default: break;
  }
  if (is_kex_method_message(message)) return on_kex_message(message, payload);
  check_strict(message);
  // The server never sends SERVICE_REQUEST. Any other message is unexpected before the first
  // exchange ends or while the server is re-keying.
  if (message == kMsgServiceRequest || !first_kex_done_ || server_in_kex_) {
    throw Error::unexpected_message(message);
  }
  // E.g. message 8 is answered with UNIMPLEMENTED carrying its sequence number and the session
  // goes on; 50 and above, and SERVICE_ACCEPT, go up as Payload.
  if (message < 50 && message != kMsgServiceAccept) {
    // A transport message we do not know.
    send_unimplemented(packet.sequence);
    return std::nullopt;
  }
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::Payload;
  // The span points into the opener's buffer, so it is valid only until the next poll() or read.
  ev.payload = packet.payload;
  ev.sequence = packet.sequence;
  return ev;
}

std::optional<TransportEvent> Transport::on_unimplemented(std::span<const std::uint8_t> payload) {
  // An unreadable sequence number matches nothing and is only logged.
  std::optional<std::uint32_t> sequence;
  try {
    wire::Reader r(payload.subspan(1));
    sequence = r.u32();
  } catch (const wire::Error&) {
  }
  auto it = watched_.end();
  if (sequence) {
    // The oldest first: a number seen again after a wrap (or a strict re-key) names the
    // message the server has not answered yet.
    auto named = [&](std::uint32_t seq) {
      return std::find_if(watched_.begin(), watched_.end(), [&](const Watched& w) { return w.sequence == seq; });
    };
    // Some servers (TinySSH) name the number after the message's. A global request with
    // the number before, still unanswered, is the one meant: a server answers global
    // requests in order, so it would have answered that one before this message.
    // Otherwise the number itself, and failing that the one before.
    it = named(*sequence - 1);
    if (it == watched_.end() || it->message != kMsgGlobalRequest) {
      if (auto exact = named(*sequence); exact != watched_.end()) it = exact;
    }
  }
  if (it == watched_.end()) {
    KV_LOG(kv::log::Level::Debug, kTarget, "server did not implement one of our messages");
    return std::nullopt;
  }
  KV_LOG(kv::log::Level::Debug, kTarget,
         "server did not implement our request (sequence number " + std::to_string(*it->sequence) + ")");
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::Unimplemented;
  ev.request = it->request;
  // The entry is removed so each request is reported at most once.
  watched_.erase(it);
  return ev;
}

std::optional<TransportEvent> Transport::on_kexinit(std::span<const std::uint8_t> payload) {
  // A second KEXINIT before the server's NEWKEYS is refused.
  if (server_in_kex_) throw Error::unexpected_message(kMsgKexinit);
  KexInit theirs = parse_kexinit(payload);
  // The raw payload is kept for the exchange hash.
  server_kexinit_payload_.assign(payload.begin(), payload.end());
  server_in_kex_ = true;
  if (!our_kexinit_sent_) send_kexinit();  // the server starts a re-key
  const bool first = !first_kex_done_;
  negotiated_ = negotiate(our_kexinit_, theirs, first);
  if (first) {
    // Strictness is settled by the first negotiation and kept for the session.
    strict_ = negotiated_.strict_kex;
    if (strict_ && first_message_) throw Error::strict_kex_violation(*first_message_);
    if (strict_ && wrapped_in_first_kex_)
      throw Error::kex_failed("sequence number wrapped during the first key exchange");
  }
  // A wrong guess by the server means its next key-exchange packet is skipped once in
  // on_kex_message.
  ignore_next_kex_packet_ = negotiated_.ignore_guessed_packet;
  kex_ = guarded([&] { return make_key_exchange(negotiated_.kex, config_->gex); });
  // Group exchange first asks for a group and sends the init after KEX_GEX_GROUP; other methods
  // send the init now.
  if (kex_->group_exchange()) {
    seal(guarded([&] { return kex_->gex_request(); }));
    phase_ = Phase::AwaitGexGroup;
  } else {
    seal(guarded([&] { return kex_->client_init(); }));
    phase_ = Phase::AwaitReply;
  }
  return std::nullopt;
}

std::optional<TransportEvent> Transport::on_kex_message(std::uint8_t message, std::span<const std::uint8_t> payload) {
  // Only while the server's exchange runs is the single guessed packet dropped.
  if (ignore_next_kex_packet_ && server_in_kex_) {
    ignore_next_kex_packet_ = false;
    return std::nullopt;
  }
  if (phase_ == Phase::AwaitGexGroup && message == kMsgKexGexGroup) {
    guarded([&] { kex_->gex_group(payload); });
    seal(guarded([&] { return kex_->client_init(); }));
    phase_ = Phase::AwaitReply;
    return std::nullopt;
  }
  // The reply's message number depends on the method, so it is asked of kex_.
  if (phase_ == Phase::AwaitReply && message == kex_->reply_message()) {
    const ExchangeIds ids{config_->client_id, server_id_, our_kexinit_payload_, server_kexinit_payload_};
    // The output is kept until host_key_accepted() derives the keys from it.
    kex_output_.emplace(guarded([&] { return kex_->server_reply(payload, ids); }));
    phase_ = Phase::AwaitVerdict;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::CheckHostKey;
    ev.check.algorithm = negotiated_.host_key;
    ev.check.host_key = kex_output_->host_key;
    ev.check.signature = kex_output_->signature;
    ev.check.exchange_hash = kex_output_->exchange_hash;
    return ev;
  }
  if (strict_ && !first_kex_done_) throw Error::strict_kex_violation(message);
  throw Error::unexpected_message(message);
}

void Transport::host_key_accepted() {
  if (phase_ != Phase::AwaitVerdict || !kex_output_) throw std::logic_error("no host key awaits a verdict");
  const KexOutput& out = *kex_output_;
  // The first exchange hash becomes the session id; later re-keys keep it.
  if (session_id_.empty()) session_id_ = out.exchange_hash;
  // An empty negotiated MAC name is passed on as "none".
  auto mac_or_none = [](const std::string& m) { return m.empty() ? std::string_view("none") : std::string_view(m); };
  const DirectionAlgorithms c2s{negotiated_.cipher_c2s, mac_or_none(negotiated_.mac_c2s), negotiated_.compression_c2s};
  const DirectionAlgorithms s2c{negotiated_.cipher_s2c, mac_or_none(negotiated_.mac_s2c), negotiated_.compression_s2c};
  NewKeys keys =
      guarded([&] { return derive_new_keys(out.hash, out.shared_secret, out.exchange_hash, session_id_, c2s, s2c); });
  // NEWKEYS is sealed under the old keys before the new ones are installed; the new keys apply
  // from the next packet on.
  seal(std::vector<std::uint8_t>{kMsgNewkeys});
  guarded([&] {
    sealer_.install(make_protection(ProtectionRole::Seal, c2s, keys.client_to_server),
                    compression_kind(c2s.compression));
    return 0;
  });
  // A strict session restarts the outgoing sequence numbers at zero after NEWKEYS.
  if (strict_) sealer_.reset_sequence();
  // The incoming keys wait for the server's NEWKEYS.
  incoming_keys_.emplace(std::move(keys.server_to_client));
  kex_output_.reset();
  kex_.reset();
  phase_ = Phase::AwaitNewkeys;
  // Clearing the flag makes queue() seal directly again; the loop then flushes the held payloads
  // in order under the new keys.
  our_kexinit_sent_ = false;
  while (!held_.empty()) {
    Held& held = held_.front();
    const std::uint32_t sequence = guarded([&] { return sealer_.seal(held.payload.span(), out_); });
    note_sequence(sequence);
    if (held.request) sealed_request(*held.request, sequence);
    held_bytes_ -= held.payload.size();
    held_.pop_front();
  }
}

std::optional<TransportEvent> Transport::on_newkeys(std::span<const std::uint8_t> payload) {
  // NEWKEYS must be exactly one byte and may only follow our own NEWKEYS.
  if (phase_ != Phase::AwaitNewkeys || payload.size() != 1) {
    if (strict_ && !first_kex_done_) throw Error::strict_kex_violation(kMsgNewkeys);
    throw Error::unexpected_message(kMsgNewkeys);
  }
  const DirectionAlgorithms s2c{
      negotiated_.cipher_s2c,
      negotiated_.mac_s2c.empty() ? std::string_view("none") : std::string_view(negotiated_.mac_s2c),
      negotiated_.compression_s2c};
  guarded([&] {
    opener_.install(make_protection(ProtectionRole::Open, s2c, *incoming_keys_), compression_kind(s2c.compression));
    return 0;
  });
  if (strict_) opener_.reset_sequence();
  incoming_keys_.reset();
  phase_ = Phase::Idle;
  server_in_kex_ = false;
  const bool first = !first_kex_done_;
  first_kex_done_ = true;
  // The byte and sequence counters are snapshots that rekey_due() measures from.
  sent_at_kex_ = sealer_.wire_bytes();
  received_at_kex_ = opener_.wire_bytes();
  sent_seq_at_kex_ = sealer_.sequence();
  received_seq_at_kex_ = opener_.sequence();
  last_kex_time_ = Clock::now();
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::KexDone;
  ev.first = first;
  return ev;
}

std::optional<std::vector<std::string>> parse_ext_info(std::span<const std::uint8_t> payload) {
  try {
    // The min() keeps subspan in range for an empty payload, which is then refused on the next
    // line.
    wire::Reader r(payload.subspan(std::min<std::size_t>(1, payload.size())));
    if (payload.empty()) throw Error::malformed_message(kMsgExtInfo);
    std::optional<std::vector<std::string>> algs;
    const std::uint32_t count = r.u32();
    // Each entry reads two strings, so a huge count fails at the end of the data instead of
    // allocating.
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto name = r.text();
      // The value is a name-list.
      std::string_view value = r.text();
      if (name != "server-sig-algs") continue;
      // emplace() resets the list, so if the extension repeats, the last one wins.
      algs.emplace();
      // Splits on commas: "a,,b" gives {"a", "", "b"}, "a," gives {"a"}, and an empty value gives
      // an empty list rather than nullopt.
      while (!value.empty()) {
        const auto comma = value.find(',');
        algs->emplace_back(value.substr(0, comma));
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
      }
    }
    return algs;
  } catch (const wire::Error&) {
    throw Error::malformed_message(kMsgExtInfo);
  }
}

std::optional<TransportEvent> Transport::on_ext_info(std::span<const std::uint8_t> payload) {
  // EXT_INFO is accepted only after the first exchange and outside a server re-key.
  if (!first_kex_done_ || server_in_kex_) throw Error::unexpected_message(kMsgExtInfo);
  // A message without server-sig-algs leaves the earlier value in place.
  if (auto algs = parse_ext_info(payload)) server_sig_algs_ = std::move(algs);
  TransportEvent ev;
  ev.kind = TransportEvent::Kind::ExtInfo;
  return ev;
}

void Transport::send_disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) {
  wire::Writer w(kMsgDisconnect);
  w.u32(reason).string(description).string(language_tag);
  seal(w.bytes());
}

void Transport::send_unimplemented(std::uint32_t sequence) {
  wire::Writer w(kMsgUnimplemented);
  w.u32(sequence);
  seal(w.bytes());
}

bool Transport::rekey_due(Clock::time_point now) const {
  if (!first_kex_done_ || kex_in_progress()) return false;
  const RekeyLimits& l = config_->limits;
  // Sequence numbers wrap, so the difference counts the packets since then.
  const std::uint32_t packets_sent = sealer_.sequence() - sent_seq_at_kex_;
  const std::uint32_t packets_received = opener_.sequence() - received_seq_at_kex_;
  return sealer_.wire_bytes() - sent_at_kex_ >= l.bytes_sent ||
         opener_.wire_bytes() - received_at_kex_ >= l.bytes_received || now - last_kex_time_ >= l.time ||
         packets_sent >= kRekeyPackets || packets_received >= kRekeyPackets;
}

std::optional<Transport::Clock::time_point> Transport::rekey_deadline() const {
  // There is no deadline until the first exchange is done or while one runs.
  if (!first_kex_done_ || kex_in_progress()) return std::nullopt;
  return last_kex_time_ + config_->limits.time;
}

void Transport::start_rekey(Clock::time_point now) {
  // A call during a running exchange does nothing.
  if (kex_in_progress()) return;
  last_kex_time_ = now;
  send_kexinit();
}

void Transport::skip_sequence_numbers(std::uint32_t sent, std::uint32_t received) {
  // The counters advance modulo 2^32.
  sealer_.reset_sequence(sealer_.sequence() + sent);
  opener_.reset_sequence(opener_.sequence() + received);
}

void Transport::enable_delayed_compression() {
  sealer_.enable_delayed_compression();
  opener_.enable_delayed_compression();
}

}  // namespace kv::ssh
