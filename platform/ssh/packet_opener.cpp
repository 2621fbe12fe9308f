/*
 * Turns received wire bytes into packets one at a time. feed(), or prepare() then commit(),
 * appends bytes to a pooled block between start_ and end_. next() learns packet_length from the
 * head, waits until the whole packet and its tag are buffered, then verifies, decrypts in place,
 * strips the padding and decompresses when that is on. length_ carries a known length across calls
 * that return nullopt, so open_length() runs once per packet. When the protection reports that its
 * failure point leaks, a failed check is parked in held_failure_ and drain() discards bytes until
 * drain_left_ reaches zero.
 */
#include "ssh/packet_opener.hpp"

#include <algorithm>
#include <cstring>

#include "ssh/packet_error.hpp"

namespace kv::ssh {

PacketOpener::PacketOpener(std::uint32_t max_packet_length)
    : protection_(make_clear_protection()), max_packet_length_(max_packet_length) {}

PacketOpener::~PacketOpener() = default;

// Resetting the decompressor makes each install start a fresh zlib stream; it starts now only for
// plain zlib, or for the delayed kind once authenticated_ is set.
void PacketOpener::install(std::unique_ptr<PacketProtection> protection, CompressionKind compression) {
  protection_ = std::move(protection);
  compression_ = compression;
  decompressor_.reset();
  start_decompression_if_due();
}

void PacketOpener::install(const DirectionAlgorithms& algorithms, const DirectionKeys& keys) {
  install(make_protection(ProtectionRole::Open, algorithms, keys), compression_kind(algorithms.compression));
}

void PacketOpener::enable_delayed_compression() {
  authenticated_ = true;
  // The guard keeps a running decompressor, and its stream state, from being replaced by a second
  // call.
  if (!decompressor_) start_decompression_if_due();
}

void PacketOpener::start_decompression_if_due() {
  if (compression_ == CompressionKind::Zlib || (compression_ == CompressionKind::ZlibDelayed && authenticated_))
    decompressor_ = std::make_unique<Decompressor>();
}

void PacketOpener::feed(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto room = prepare(bytes.size());
    // prepare() may offer less room than asked, so each pass copies what fits and loops on the
    // rest.
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    commit(n);
    bytes = bytes.subspan(n);
  }
}

std::span<std::uint8_t> PacketOpener::prepare(std::size_t n) {
  // A request of zero still gets at least one byte of room.
  n = std::max<std::size_t>(n, 1);
  // Rewinding is allowed only when nobody else holds the block, because a payload handed out
  // earlier may still lie before start_.
  if (start_ == end_ && buf_.unique()) start_ = end_ = 0;
  // A read may be smaller than asked, down to what the packet in progress still needs
  // (or kMinRead): the bytes already there then stay where they are.
  const std::size_t least = std::min(n, std::max(kMinRead, wanted()));
  // With n = 262144 and a small wanted(), least = min(262144, max(65536, wanted)) = 65536; if
  // 70000 bytes are left in the block, nothing moves and 70000 bytes of room are returned.
  if (buf_.capacity() - end_ < least) relocate(n, least);
  return std::span<std::uint8_t>(buf_.data() + end_, std::min(buf_.capacity() - end_, n));
}

void PacketOpener::relocate(std::size_t n, std::size_t least) {
  const std::size_t have = end_ - start_;
  // Room for all that was asked, within a pooled block when that leaves room enough.
  const std::size_t size = std::min(have + n, std::max(rt::kBlockSize, have + least));
  // memmove is used because the unconsumed bytes and the block's start can overlap.
  if (buf_.unique() && buf_.capacity() >= size) {
    // Nobody else reads this block: the bytes move to its start.
    std::memmove(buf_.data(), buf_.data() + start_, have);
  } else {
    // The old block stays with its other holders, so payloads already delivered from it remain
    // unchanged.
    auto next = rt::BlockRef::take(size);
    if (have > 0) std::memcpy(next.data(), buf_.data() + start_, have);
    buf_ = std::move(next);
  }
  start_ = 0;
  end_ = have;
}

// Committing more than the room left is clamped to the block's capacity.
void PacketOpener::commit(std::size_t n) { end_ += std::min(n, buf_.capacity() - end_); }

void PacketOpener::release_buffer_if_empty() {
  if (start_ != end_) return;
  start_ = end_ = 0;
  buf_.reset();
}

std::size_t PacketOpener::wanted() const {
  const std::size_t have = end_ - start_;
  // While a failure is held, what is wanted is the rest of the drain.
  if (held_failure_) return drain_left_ > have ? drain_left_ - have : 1;
  std::size_t need = protection_->head_size();
  if (length_) need = 4 + static_cast<std::size_t>(*length_) + protection_->tag_size();
  // With CBC and a 16-byte head, 10 buffered bytes give 6.
  return need > have ? need - have : 1;
}

std::optional<Packet> PacketOpener::next() {
  if (held_failure_) return drain();
  const std::size_t block = protection_->block_size();
  if (!length_) {
    const std::size_t head = protection_->head_size();
    if (end_ - start_ < head) return std::nullopt;
    const std::uint32_t len = protection_->open_length(seq_, std::span<std::uint8_t>(buf_.data() + start_, head));
    // Checked before anything waits for (or makes room for) the rest of the packet.
    const std::size_t padded = protection_->length_outside() ? len : std::size_t{len} + 4;
    // For a length inside the encryption with block 16, len 28 gives padded 32 and passes. With
    // the length outside, len itself must be a block multiple.
    if (len < 5 || len > max_packet_length_ || padded % block != 0) return fail(PacketError::packet_length(len));
    length_ = len;
  }
  const std::size_t len = *length_;
  const std::size_t tag = protection_->tag_size();
  const std::size_t total = 4 + len + tag;
  if (end_ - start_ < total) return std::nullopt;

  std::uint8_t* p = buf_.data() + start_;
  if (!protection_->open(seq_, std::span<std::uint8_t>(p, 4 + len), std::span<const std::uint8_t>(p + 4 + len, tag)))
    return fail(PacketError::packet_auth());
  const std::size_t padding = p[4];
  // The padding must leave room for the padding_length byte itself, so len - 1 - padding cannot
  // underflow.
  if (padding < 4 || padding > len - 1) throw PacketError::padding_length(padding);
  std::span<const std::uint8_t> body(p + 5, len - 1 - padding);

  Packet packet;
  packet.sequence = seq_;
  // decompressed_ is reused for every packet, so a compressed payload stays valid only until the
  // next next().
  if (decompressor_) {
    decompressed_.clear();
    decompressor_->decompress(body, decompressed_);
    packet.payload = decompressed_;
  } else {
    packet.payload = body;
  }
  // The offsets, sequence and byte count advance only after the packet has verified; wire_bytes_
  // includes the length field and the tag.
  start_ += total;
  length_.reset();
  ++seq_;
  wire_bytes_ += total;
  return packet;
}

std::optional<Packet> PacketOpener::fail(PacketError error) {
  // Where the failure point tells nothing, the error is thrown at once.
  if (!protection_->failure_point_leaks()) throw error;
  // Counted from the failed packet's first byte, which is still at start_.
  held_failure_ = std::move(error);
  drain_left_ = kFailureDrainBytes;
  return drain();
}

std::optional<Packet> PacketOpener::drain() {
  const std::size_t take = std::min(drain_left_, end_ - start_);
  start_ += take;
  drain_left_ -= take;
  // Until the full drain has been read, nullopt asks the caller for more bytes.
  if (drain_left_ == 0) throw *held_failure_;
  return std::nullopt;
}

void PacketOpener::end_of_stream() const {
  if (held_failure_) throw *held_failure_;
}

}  // namespace kv::ssh
