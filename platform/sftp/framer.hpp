// Incoming packet framing, sans I/O: the bytes go in as they arrive, in pieces of any
// size (next() takes what it needs from the front of its input), and a packet comes out
// once its 4-byte big-endian length has been met. Each byte is copied once, from the
// input into the buffer of the packet it belongs to.
//
// An SSH_FXP_DATA packet whose data string fills it exactly comes out as its request id
// and its data alone, in a pooled block of its own (runtime/block_pool.hpp), so that the
// data can be handed on as it is, to JavaScript too; every other packet comes out as its
// payload (type byte first).
//
// Memory follows the bytes that arrived, not the length a packet declares: a buffer
// starts with room for at most kFirstAllocation bytes and grows as it fills. A length
// above the cap (kMaxIncomingPacket) is never held: once that packet's type byte and
// request id are in, the framer reports it (so that its request can fail at once), then
// drops the rest of it; framing goes on after it.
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

#include "runtime/block_pool.hpp"

namespace kv::sftp {

// Far above what a server sends in one reply (a READ asks for at most 262131 bytes;
// OpenSSH answers a READDIR with at most 100 names, other servers with a whole
// directory: 20,000 entries take about 1.6 MB). 64 MiB holds a NAME reply of some
// 800,000 entries.
inline constexpr std::uint32_t kMaxIncomingPacket = 64 * 1024 * 1024;
// The most a buffer holds before its bytes have arrived: the whole data of a DATA
// reply to the largest READ this client sends.
inline constexpr std::size_t kFirstAllocation = 256 * 1024;
// A DATA reply's data starts in one pooled block.
static_assert(rt::kBlockSize <= kFirstAllocation);

// The head of a packet over the cap: its type byte, the request id that follows it (as
// read, whatever the type) and its declared length.
struct OversizedPacket {
  std::uint8_t type = 0;
  std::uint32_t id = 0;
  std::uint32_t length = 0;
};

// An SSH_FXP_DATA reply: its request id and the bytes of its data string.
struct DataPacket {
  std::uint32_t id = 0;
  rt::SharedBytes data;
};

class PacketFramer {
 public:
  // A complete payload (type byte first), a DATA reply, or the head of a packet over
  // the cap.
  using Framed = std::variant<std::vector<std::uint8_t>, DataPacket, OversizedPacket>;

  // A cap below 5 counts as 5: every packet over the cap has a head.
  explicit PacketFramer(std::uint32_t max_length = kMaxIncomingPacket) : max_length_(std::max(max_length, 5u)) {}

  // Takes bytes from the front of `input` until a packet is complete (returned, with
  // the rest left in `input`) or the input is used up (nullopt). An over-cap packet's
  // head comes out as soon as it is in.
  std::optional<Framed> next(std::span<const std::uint8_t>& input);

  // Packets dropped for their length since the start.
  std::uint64_t oversized() const { return oversized_; }
  // Bytes of memory held for the packet in progress.
  std::size_t held() const { return body_.capacity() + data_.capacity(); }

 private:
  enum class State { Length, Head, Data, Payload, OversizedHead, Skip };
  // Moves up to `want - have` bytes from `input` into `to` at `have`.
  static void take(std::span<const std::uint8_t>& input, std::uint8_t* to, std::size_t& have, std::size_t want);
  // Appends up to `left` bytes of `input` to `out`.
  static void append(std::span<const std::uint8_t>& input, std::vector<std::uint8_t>& out, std::uint32_t& left);
  // The same into the DATA reply's block, moved to a larger one as it fills.
  void append_data(std::span<const std::uint8_t>& input);
  // One step of the state machine on non-empty input: a packet when one is complete.
  std::optional<Framed> step(std::span<const std::uint8_t>& input);
  // The steps of each state.
  std::optional<Framed> take_length(std::span<const std::uint8_t>& input);
  std::optional<Framed> take_head(std::span<const std::uint8_t>& input);
  std::optional<Framed> take_data(std::span<const std::uint8_t>& input);
  std::optional<Framed> take_payload(std::span<const std::uint8_t>& input);
  std::optional<Framed> take_oversized_head(std::span<const std::uint8_t>& input);
  void skip(std::span<const std::uint8_t>& input);
  std::optional<Framed> head_done();

  std::uint32_t max_length_;
  State state_ = State::Length;
  // The length field; then the packet's first bytes (type, id, a DATA reply's data
  // length), or an over-cap packet's type and id.
  std::array<std::uint8_t, 9> head_{};
  std::size_t head_have_ = 0;
  std::size_t head_want_ = 0;
  std::uint32_t length_ = 0;
  std::uint32_t left_ = 0;  // bytes of the packet still to come
  std::uint32_t data_id_ = 0;
  std::vector<std::uint8_t> body_;
  // A DATA reply's data: its block and the bytes in it so far.
  rt::BlockRef data_;
  std::size_t data_have_ = 0;
  std::uint64_t oversized_ = 0;
};

}  // namespace kv::sftp
