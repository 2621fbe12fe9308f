// The sending half of the packet codec (RFC 4253 section 6): payload in, wire bytes out.
// It compresses (when enabled), pads with random bytes to the block multiple (at least 4
// bytes of padding), encrypts and appends the MAC or tag, and counts the sequence number.
//
// Padding comes from a pool of random bytes that is refilled from the random generator
// once it runs low, not from one call of the generator per packet.
//
// Keys change only between packets: the engine calls install() right after it has sealed
// its NEWKEYS. Compression: "zlib" starts at install(); "zlib@openssh.com" starts at
// install() only once enable_delayed_compression() was called (after the server's
// USERAUTH_SUCCESS), or at that call when its keys are already installed. Each install()
// with compression starts a fresh zlib stream.
// Runs on a runtime worker, inside the session task that owns it; not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ssh/algorithms.hpp"
#include "ssh/compression.hpp"
#include "ssh/packet_protection.hpp"

namespace kv::ssh {

// The largest payload the sealer takes (before compression).
inline constexpr std::size_t kMaxSealedPayload = 256 * 1024;

class PacketSealer {
 public:
  // Clear protection, no compression, sequence number 0.
  PacketSealer();
  ~PacketSealer();
  PacketSealer(const PacketSealer&) = delete;
  PacketSealer& operator=(const PacketSealer&) = delete;

  void install(std::unique_ptr<PacketProtection> protection, CompressionKind compression);
  // The same for one direction's negotiated algorithms and derived keys.
  void install(const DirectionAlgorithms& algorithms, const DirectionKeys& keys);
  // User authentication succeeded: "zlib@openssh.com" may now compress.
  void enable_delayed_compression();

  // Appends one packet with `payload` to `out` (a byte vector: WireBytes, or a
  // std::vector) and advances the sequence number (which wraps at 2^32). Returns the
  // sequence number the packet was sealed with. Throws PacketError (PayloadTooLarge past
  // kMaxSealedPayload, Compress).
  template <typename Buffer>
  std::uint32_t seal(std::span<const std::uint8_t> payload, Buffer& out) {
    return seal(payload, {}, out);
  }
  // The same for a payload given in two parts (head, then tail), without joining them
  // first unless compressing.
  template <typename Buffer>
  std::uint32_t seal(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail, Buffer& out) {
    const Layout layout = lay_out(head, tail);
    const std::size_t at = out.size();
    out.resize(at + layout.wire_size);
    return seal_into(layout, std::span<std::uint8_t>(out.data() + at, layout.wire_size));
  }

  // The sequence number of the next packet.
  std::uint32_t sequence() const { return seq_; }
  // Strict key exchange: the sequence number restarts at 0 after NEWKEYS (any other start
  // value is for tests of the wrap).
  void reset_sequence(std::uint32_t seq = 0) { seq_ = seq; }
  // Wire bytes sealed in all (for re-key limits).
  std::uint64_t wire_bytes() const { return wire_bytes_; }
  // Whether payloads are compressed now.
  bool compressing() const { return compressor_ != nullptr; }

 private:
  // One packet's parts and sizes: the payload as it goes in (compressed when on).
  struct Layout {
    std::span<const std::uint8_t> body;
    std::span<const std::uint8_t> rest;
    std::size_t padding = 0;
    std::size_t packet_length = 0;  // padding_length byte, payload, padding
    std::size_t wire_size = 0;      // the length field, packet_length bytes, the tag
  };
  Layout lay_out(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
  std::uint32_t seal_into(const Layout& layout, std::span<std::uint8_t> out);
  void take_padding(std::span<std::uint8_t> out);
  void start_compression_if_due();

  std::unique_ptr<PacketProtection> protection_;
  CompressionKind compression_ = CompressionKind::None;
  std::unique_ptr<Compressor> compressor_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> joined_;
  std::array<std::uint8_t, 4096> padding_pool_;
  std::size_t padding_used_ = padding_pool_.size();  // the pool starts empty
  bool authenticated_ = false;
  std::uint32_t seq_ = 0;
  std::uint64_t wire_bytes_ = 0;
};

}  // namespace kv::ssh
