// The sending half of the packet codec (RFC 4253 section 6): payload in, wire bytes out.
// It compresses (when enabled), pads with random bytes to the block multiple (at least 4
// bytes of padding), encrypts and appends the MAC or tag, and counts the sequence number.
//
// Keys change only between packets: the engine calls install() right after it has sealed
// its NEWKEYS. Compression: "zlib" starts at install(); "zlib@openssh.com" starts at
// install() only once enable_delayed_compression() was called (after the server's
// USERAUTH_SUCCESS), or at that call when its keys are already installed. Each install()
// with compression starts a fresh zlib stream.
// Runs on a runtime worker, inside the session task that owns it; not thread-safe.
#pragma once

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

  // Appends one packet with `payload` to `out` and advances the sequence number (which
  // wraps at 2^32). Returns the sequence number the packet was sealed with. Throws
  // CryptoError (PayloadTooLarge past kMaxSealedPayload, Compress).
  std::uint32_t seal(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);
  // The same for a payload given in two parts (head, then tail), without joining them
  // first unless compressing.
  std::uint32_t seal(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                     std::vector<std::uint8_t>& out);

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
  void start_compression_if_due();

  std::unique_ptr<PacketProtection> protection_;
  CompressionKind compression_ = CompressionKind::None;
  std::unique_ptr<Compressor> compressor_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> joined_;
  bool authenticated_ = false;
  std::uint32_t seq_ = 0;
  std::uint64_t wire_bytes_ = 0;
};

}  // namespace kv::ssh
