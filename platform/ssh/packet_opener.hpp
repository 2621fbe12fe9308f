// The receiving half of the packet codec (RFC 4253 section 6): wire bytes in, payloads
// out, incrementally. As soon as the first block of a packet is there it learns (and
// decrypts) packet_length and checks it (at least 5, at most the limit, a block
// multiple) before it waits for or allocates the rest; then it verifies the MAC or tag
// in constant time, decrypts, checks padding_length and decompresses. Any failure throws
// PacketError and the opener must not be used again: a packet that fails verification
// is never delivered.
//
// With CBC and the length inside the encryption, a forged first block decrypts to some
// length, and the point where the session ends would tell it. There a failed length or
// MAC check is thrown only once kFailureDrainBytes from the packet's first byte have
// been read (the bytes are discarded), wherever the check failed; end_of_stream() throws
// it when the stream ends first.
//
// next() only ever works on one packet at a time, so bytes of the packets after NEWKEYS
// stay undecrypted until the engine has installed the new keys. Compression starts as in
// PacketSealer (see packet_sealer.hpp).
//
// The received bytes are kept in a pooled block (runtime/block_pool.hpp), where packets
// are decrypted in place; a payload delivered from it can be held past the next call
// (block()), without a copy. Bytes of a delivered packet are never written again while
// anyone else holds the block: the opener then moves on to a new block instead of
// reusing it.
// Runs on a runtime worker, inside the session task that owns it; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/block_pool.hpp"
#include "ssh/algorithms.hpp"
#include "ssh/compression.hpp"
#include "ssh/packet_error.hpp"
#include "ssh/packet_protection.hpp"

namespace kv::ssh {

// The largest packet_length accepted by default. RFC 4253 section 6.1 asks for at least
// 35000 bytes; servers send more (a long banner, a keyboard-interactive request with many
// prompts), and OpenSSH takes up to 256 KiB. The receive buffer grows with the bytes that
// arrive, never with the length a packet announces.
inline constexpr std::uint32_t kMaxPacketLength = 256 * 1024;
// What is read of a failed CBC packet before the failure is thrown.
inline constexpr std::size_t kFailureDrainBytes = 256 * 1024;
// The least room prepare() offers when it does not give all that was asked.
inline constexpr std::size_t kMinRead = 64 * 1024;

struct Packet {
  // Decompressed; may be empty (the engine checks for a message number). It points into
  // the opener (the packet was decrypted in place): valid until the opener's next
  // next(), prepare() or feed(), or for as long as the opener's block() is held when it
  // lies in that block.
  std::span<const std::uint8_t> payload;
  std::uint32_t sequence;  // the sequence number it arrived with (for UNIMPLEMENTED)
};

class PacketOpener {
 public:
  // Clear protection, no compression, sequence number 0.
  explicit PacketOpener(std::uint32_t max_packet_length = kMaxPacketLength);
  ~PacketOpener();
  PacketOpener(const PacketOpener&) = delete;
  PacketOpener& operator=(const PacketOpener&) = delete;

  void install(std::unique_ptr<PacketProtection> protection, CompressionKind compression);
  // The same for one direction's negotiated algorithms and derived keys.
  void install(const DirectionAlgorithms& algorithms, const DirectionKeys& keys);
  void enable_delayed_compression();

  // Hands received bytes to the opener (copied into its buffer).
  void feed(std::span<const std::uint8_t> bytes);
  // Or, without the copy: room to read into, then commit what was read. The room is `n`
  // bytes, or fewer (not below kMinRead or what the packet in progress still needs) where
  // the block has less left.
  std::span<std::uint8_t> prepare(std::size_t n);
  void commit(std::size_t n);

  // The next complete packet, or nullopt when more bytes are needed. Throws PacketError.
  std::optional<Packet> next();
  // A lower bound of the bytes still missing for next() to make progress (>= 1 when
  // next() returned nullopt).
  std::size_t wanted() const;
  // Bytes received but not yet consumed by a delivered packet.
  std::size_t buffered() const { return end_ - start_; }
  // The block the received bytes are in (empty before the first bytes): holding it keeps
  // a payload that lies in it valid and unchanged.
  const rt::BlockRef& block() const { return buf_; }
  // Lets go of the receive buffer when it holds nothing (an idle connection keeps no
  // large buffer); the next prepare() allocates what it needs.
  void release_buffer_if_empty();
  // The stream ended: throws the failure a drain is holding back, if any.
  void end_of_stream() const;

  // The sequence number of the next packet.
  std::uint32_t sequence() const { return seq_; }
  // Strict key exchange: the sequence number restarts at 0 after NEWKEYS (any other start
  // value is for tests of the wrap).
  void reset_sequence(std::uint32_t seq = 0) { seq_ = seq; }
  // Wire bytes of delivered packets in all (for re-key limits).
  std::uint64_t wire_bytes() const { return wire_bytes_; }
  bool decompressing() const { return decompressor_ != nullptr; }

 private:
  void start_decompression_if_due();
  // Throws `error` now, or holds it back while the failed packet's drain is read.
  std::optional<Packet> fail(PacketError error);
  std::optional<Packet> drain();

  std::unique_ptr<PacketProtection> protection_;
  CompressionKind compression_ = CompressionKind::None;
  std::unique_ptr<Decompressor> decompressor_;
  std::vector<std::uint8_t> decompressed_;  // the last packet's payload, when compressed
  bool authenticated_ = false;
  std::uint32_t max_packet_length_;
  // Moves the unconsumed bytes to the start of a block with room for `n` more (at least
  // `least`): this one when nobody else holds it and it is large enough, else a new one.
  void relocate(std::size_t n, std::size_t least);

  // Received bytes, from start_ to end_; what lies before start_ may still be held.
  rt::BlockRef buf_;
  std::size_t start_ = 0;                // first unconsumed byte
  std::size_t end_ = 0;                  // end of received bytes
  std::optional<std::uint32_t> length_;  // packet_length of the packet in progress, once known
  std::uint32_t seq_ = 0;
  std::uint64_t wire_bytes_ = 0;
  std::optional<PacketError> held_failure_;
  std::size_t drain_left_ = 0;  // bytes still to discard before held_failure_ is thrown
};

}  // namespace kv::ssh
