// The client transport protocol (RFC 4253, 4344, 8308, 9142 and OpenSSH's strict key
// exchange), sans I/O: wire bytes in (feed), events out (poll), wire bytes to write
// (output). It runs every key exchange (KEXINIT, guessed packets, the method's messages,
// NEWKEYS), keeps upper-layer messages back while one runs, answers the transport's
// generic messages, and records the server's EXT_INFO.
//
// The host key is not judged here: after the server's reply poll() returns CheckHostKey
// and nothing more happens until the driver calls host_key_accepted() (it throws its own
// failure to refuse).
//
// Every failure is thrown as Error (a packet-layer failure as Error Crypto(...)); the
// transport must not be used after one.
// Not thread-safe: owned by the session task.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "ssh/config.hpp"
#include "ssh/handler.hpp"
#include "ssh/kex.hpp"
#include "ssh/kexinit.hpp"
#include "ssh/packet_opener.hpp"
#include "ssh/packet_sealer.hpp"
#include "ssh/wire_bytes.hpp"

namespace kv::ssh {

inline constexpr std::uint8_t kMsgDisconnect = 1;
inline constexpr std::uint8_t kMsgIgnore = 2;
inline constexpr std::uint8_t kMsgUnimplemented = 3;
inline constexpr std::uint8_t kMsgDebug = 4;
inline constexpr std::uint8_t kMsgServiceRequest = 5;
inline constexpr std::uint8_t kMsgServiceAccept = 6;
inline constexpr std::uint8_t kMsgExtInfo = 7;
inline constexpr std::uint8_t kMsgNewkeys = 21;

// Packets in either direction after which a key exchange is started again.
inline constexpr std::uint32_t kRekeyPackets = std::uint32_t{1} << 31;

// What the driver must check before the key exchange may go on.
struct HostKeyCheck {
  std::string algorithm;                // the negotiated host-key algorithm
  std::vector<std::uint8_t> host_key;   // K_S: key or certificate blob
  std::vector<std::uint8_t> signature;  // the server's signature blob over exchange_hash
  std::vector<std::uint8_t> exchange_hash;
};

struct TransportEvent {
  enum class Kind {
    Payload,        // an upper-layer message (service accept, userauth, connection)
    CheckHostKey,   // see HostKeyCheck; call host_key_accepted() or give up
    KexDone,        // both NEWKEYS passed; `first` tells whether it was the first exchange
    ExtInfo,        // the server's EXT_INFO arrived (server_sig_algs() may have changed)
    Disconnected,   // the server sent DISCONNECT; the transport is finished
    Unimplemented,  // the server answered the request `request` (send_request) with UNIMPLEMENTED
  };
  Kind kind = Kind::Payload;
  // Payload: the message, in the transport's receive buffer; valid until the next
  // poll(), read_buffer() or feed().
  std::span<const std::uint8_t> payload;
  std::uint32_t sequence = 0;     // Payload: for UNIMPLEMENTED
  HostKeyCheck check;             // CheckHostKey
  bool first = false;             // KexDone
  DisconnectReceived disconnect;  // Disconnected
  std::uint64_t request = 0;      // Unimplemented
};

// The "server-sig-algs" of an EXT_INFO message (RFC 8308), or nullopt when it names none.
// Throws Error MalformedMessage(7).
std::optional<std::vector<std::string>> parse_ext_info(std::span<const std::uint8_t> payload);

class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  Transport(std::shared_ptr<const Config> config, std::string server_id);
  ~Transport();

  // Sends our first KEXINIT.
  void start(Clock::time_point now);

  void feed(std::span<const std::uint8_t> bytes);
  // Or, without a copy: room for at least `n` bytes to read into, then what was read.
  std::span<std::uint8_t> read_buffer(std::size_t n);
  void commit_read(std::size_t n);
  // Lets go of the receive buffer while it holds nothing (see PacketOpener).
  void release_read_buffer() { opener_.release_buffer_if_empty(); }
  // The block a payload from poll() lies in, unless it was decompressed (see
  // PacketOpener::block()).
  rt::BlockRef payload_block(std::span<const std::uint8_t> payload) const {
    const auto& b = opener_.block();
    const bool inside = b && payload.data() >= b.data() && payload.data() + payload.size() <= b.data() + b.capacity();
    return inside ? b : rt::BlockRef();
  }
  // The stream ended. Throws the packet-layer failure that the opener still holds back
  // (see packet_opener.hpp), so that it, not the end of the stream, is reported.
  void end_of_stream() const;
  // The next event, or nullopt when more input is needed.
  std::optional<TransportEvent> poll();
  // The host key passed the driver's checks: derive the keys and send NEWKEYS.
  void host_key_accepted();

  // Queues an upper-layer message: sealed now, or kept back until our NEWKEYS while a
  // key exchange runs.
  void send(std::span<const std::uint8_t> payload);
  void send(const std::vector<std::uint8_t>& payload) { send(std::span<const std::uint8_t>(payload)); }
  // The same for a payload in two parts (a message header, then its data).
  void send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
  // A message that waits for an answer, queued like send(): its id is returned, and an
  // UNIMPLEMENTED naming its sequence number (or, as some servers do, the number after
  // it) comes out of poll() as Unimplemented with that id, once, unless answered(id) was
  // called first.
  std::uint64_t send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
  void answered(std::uint64_t request);
  // Sealed at once, even during a key exchange.
  void send_disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag);
  void send_unimplemented(std::uint32_t sequence);

  // Wire bytes waiting to be written; the driver writes and clears them.
  WireBytes& output() { return out_; }
  // Bytes of the payloads kept back during a key exchange (sealed once it ends).
  std::size_t held_bytes() const { return held_bytes_; }
  // Packets received and decoded so far, of every kind: what shows that the server is
  // alive (bytes alone do not: a failed packet may still be draining).
  std::uint64_t packets_received() const { return packets_received_; }

  // Re-keying after the configured bytes or time since the last key exchange, or
  // kRekeyPackets packets either way (long before a sequence number could wrap).
  bool rekey_due(Clock::time_point now) const;
  void start_rekey(Clock::time_point now);
  // When rekey_due() will turn true by time alone (nullopt while a key exchange runs).
  std::optional<Clock::time_point> rekey_deadline() const;

  bool kex_in_progress() const { return phase_ != Phase::Idle || our_kexinit_sent_; }
  bool strict_kex() const { return strict_; }
  const std::vector<std::uint8_t>& session_id() const { return session_id_; }
  const std::string& server_id() const { return server_id_; }
  // "server-sig-algs" of the server's EXT_INFO, once received.
  const std::optional<std::vector<std::string>>& server_sig_algs() const { return server_sig_algs_; }
  // The algorithms of the last negotiation.
  const Negotiated& negotiated() const { return negotiated_; }

  // User authentication succeeded: "zlib@openssh.com" may compress from now on.
  void enable_delayed_compression();

  // Tests of the sequence-number limits only: counts `sent` and `received` packets as
  // passed without sending or receiving them.
  void skip_sequence_numbers(std::uint32_t sent, std::uint32_t received);

 private:
  enum class Phase { Idle, AwaitKexinit, AwaitGexGroup, AwaitReply, AwaitVerdict, AwaitNewkeys };

  std::optional<TransportEvent> handle(Packet packet);
  std::optional<TransportEvent> on_kexinit(std::span<const std::uint8_t> payload);
  std::optional<TransportEvent> on_kex_message(std::uint8_t message, std::span<const std::uint8_t> payload);
  std::optional<TransportEvent> on_newkeys(std::span<const std::uint8_t> payload);
  std::optional<TransportEvent> on_ext_info(std::span<const std::uint8_t> payload);
  void send_kexinit();
  void seal(std::span<const std::uint8_t> payload);
  // An upper-layer message: sealed now, or kept back during a key exchange.
  void queue(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
             std::optional<std::uint64_t> request);
  void sealed_request(std::uint64_t request, std::uint32_t sequence);
  std::optional<TransportEvent> on_unimplemented(std::span<const std::uint8_t> payload);
  void check_strict(std::uint8_t message) const;
  void note_sequence(std::uint32_t sequence);

  std::shared_ptr<const Config> config_;
  std::string server_id_;
  // While the session lives, the blocks its data passes through are kept for reuse.
  rt::BlockPool::Use blocks_;
  PacketSealer sealer_;
  PacketOpener opener_;
  WireBytes out_;

  Phase phase_ = Phase::Idle;
  bool our_kexinit_sent_ = false;  // this exchange's KEXINIT of ours is out
  bool server_in_kex_ = false;     // the server sent KEXINIT and not yet NEWKEYS
  bool first_kex_done_ = false;
  bool any_packet_received_ = false;
  std::optional<std::uint8_t> first_message_;  // the first message received, if it was not KEXINIT
  bool strict_ = false;
  bool wrapped_in_first_kex_ = false;  // a sequence number went past 2^32 - 1 before the first NEWKEYS
  bool ignore_next_kex_packet_ = false;
  KexInit our_kexinit_;
  std::vector<std::uint8_t> our_kexinit_payload_;
  std::vector<std::uint8_t> server_kexinit_payload_;
  Negotiated negotiated_;
  std::unique_ptr<KeyExchange> kex_;
  std::optional<KexOutput> kex_output_;
  std::optional<DirectionKeys> incoming_keys_;
  std::vector<std::uint8_t> session_id_;
  // Kept back during a key exchange; wiped once sealed (they may hold a password).
  struct Held {
    crypto::SecretBytes payload;
    std::optional<std::uint64_t> request;
  };
  std::deque<Held> held_;
  std::size_t held_bytes_ = 0;
  // Requests waiting for an answer, oldest first, with their sequence number once sealed.
  struct Watched {
    std::uint64_t request;
    std::uint8_t message;
    std::optional<std::uint32_t> sequence;
  };
  std::deque<Watched> watched_;
  std::uint64_t next_request_ = 0;
  std::uint64_t packets_received_ = 0;
  std::optional<std::vector<std::string>> server_sig_algs_;

  Clock::time_point last_kex_time_{};
  std::uint64_t sent_at_kex_ = 0;
  std::uint64_t received_at_kex_ = 0;
  std::uint32_t sent_seq_at_kex_ = 0;
  std::uint32_t received_seq_at_kex_ = 0;
};

}  // namespace kv::ssh
