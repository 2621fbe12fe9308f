// Payload compression (RFC 4253 section 6.2): one zlib stream per direction, each
// packet's payload compressed and flushed with Z_PARTIAL_FLUSH, so the peer can
// decompress every packet as soon as it arrives. Decompression is bounded: a payload
// that would grow past the limit is refused, whatever the compressed size.
// Runs inside the session task (a runtime worker); one instance per direction, not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv::ssh {

// The largest decompressed payload accepted from the peer.
inline constexpr std::size_t kMaxDecompressedPayload = 256 * 1024;

class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Appends the compressed form of `payload` to `out`. Throws PacketError (Compress).
  void compress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Decompressor {
 public:
  explicit Decompressor(std::size_t limit = kMaxDecompressedPayload);
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Replaces `out` with the decompressed form of one packet's payload. Throws PacketError
  // (Decompress for a corrupt stream, DecompressedTooLarge past the limit).
  void decompress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::size_t limit_;
};

}  // namespace kv::ssh
