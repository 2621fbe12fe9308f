// Incoming packet framing, sans I/O: the framer says where the next bytes go (buffer())
// and is told how many arrived (commit()); a packet's payload comes out whole once its
// 4-byte big-endian length has been met. The reader reads straight into the payload, so
// bytes are not copied twice.
//
// Memory follows the bytes that arrived, not the length a packet declares: a payload
// starts with room for at most kFirstAllocation bytes and doubles as it fills. A length
// above the cap (kMaxIncomingPacket) is never held: once that packet's type byte and
// request id are in, the framer reports it (so that its request can fail at once), then
// reads the rest into a scratch buffer and drops it; framing goes on after it.
// Thread-agnostic: one reader uses it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace kv::sftp {

// Far above what a server sends in one reply (a READ asks for at most 262131 bytes;
// OpenSSH answers a READDIR with at most 100 names, other servers with a whole
// directory: 20,000 entries take about 1.6 MB). 64 MiB holds a NAME reply of some
// 800,000 entries.
inline constexpr std::uint32_t kMaxIncomingPacket = 64 * 1024 * 1024;
// The most a payload holds before its bytes have arrived: a whole DATA reply to the
// largest READ this client sends.
inline constexpr std::size_t kFirstAllocation = 256 * 1024;

// The head of a packet over the cap: its type byte, the request id that follows it (as
// read, whatever the type) and its declared length.
struct OversizedPacket {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t length = 0;
};

class PacketFramer {
 public:
  // A complete payload (type byte first), or the head of a packet over the cap.
  using Framed = std::variant<std::vector<std::uint8_t>, OversizedPacket>;

  // A cap below 5 counts as 5: every packet over the cap has a head.
  explicit PacketFramer(std::uint32_t max_length = kMaxIncomingPacket) : max_length_(std::max(max_length, 5u)) {}

  // Where the next bytes go; never empty.
  std::span<std::uint8_t> buffer();
  // `n` bytes (at most buffer().size()) were written into buffer(). Returns a payload
  // when one is complete, and an over-cap packet's head as soon as it is in.
  std::optional<Framed> commit(std::size_t n);

  // Packets dropped for their length since the start.
  std::uint64_t oversized() const { return oversized_; }

 private:
  enum class State { Header, Payload, OversizedHead, Skip };
  std::uint32_t max_length_;
  State state_ = State::Header;
  std::array<std::uint8_t, 5> head_{};  // the length field, then an over-cap packet's type and id
  std::size_t head_have_ = 0;
  std::uint32_t length_ = 0;
  std::vector<std::uint8_t> payload_;
  std::size_t payload_have_ = 0;
  std::uint64_t skip_left_ = 0;
  std::array<std::uint8_t, 4096> scratch_{};
  std::uint64_t oversized_ = 0;
};

}  // namespace kv::sftp
