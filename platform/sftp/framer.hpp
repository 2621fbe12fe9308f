// Incoming packet framing, sans I/O: the framer says where the next bytes go (buffer())
// and is told how many arrived (commit()); a packet's payload comes out whole once its
// 4-byte big-endian length has been met. The reader reads straight into the payload, so
// bytes are not copied twice.
//
// A length above the cap (kMaxIncomingPacket) is never allocated: that packet's bytes are
// read into a scratch buffer and dropped, and framing goes on after it.
// Thread-agnostic: one reader uses it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kv::sftp {

// Far above anything this client asks for (a READ asks for at most 262131 bytes) and
// above OpenSSH's own 256 KiB message limit.
inline constexpr std::uint32_t kMaxIncomingPacket = 1024 * 1024;

class PacketFramer {
 public:
  explicit PacketFramer(std::uint32_t max_length = kMaxIncomingPacket) : max_length_(max_length) {}

  // Where the next bytes go; never empty.
  std::span<std::uint8_t> buffer();
  // `n` bytes (at most buffer().size()) were written into buffer(). Returns a packet's
  // payload (type byte first) when it is complete.
  std::optional<std::vector<std::uint8_t>> commit(std::size_t n);

  // Packets dropped for their length since the start.
  std::uint64_t oversized() const { return oversized_; }

 private:
  enum class State { Header, Payload, Skip };
  std::uint32_t max_length_;
  State state_ = State::Header;
  std::array<std::uint8_t, 4> header_{};
  std::size_t header_have_ = 0;
  std::vector<std::uint8_t> payload_;
  std::size_t payload_have_ = 0;
  std::uint64_t skip_left_ = 0;
  std::array<std::uint8_t, 4096> scratch_{};
  std::uint64_t oversized_ = 0;
};

}  // namespace kv::sftp
