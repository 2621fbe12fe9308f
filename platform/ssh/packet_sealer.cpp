/*
 * Builds outgoing packets in two steps, which the header's seal() templates call in order.
 * lay_out() sizes a packet from the payload, compressing it into scratch_ when compression is on.
 * seal_into() then writes length, padding_length, payload and random padding into the caller's
 * space and has the protection encrypt and tag it. The Layout's spans may point into scratch_, so
 * nothing may compress between the two calls. install() replaces the protection and restarts
 * compression.
 */
#include "ssh/packet_sealer.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/random.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {

PacketSealer::PacketSealer() : protection_(make_clear_protection()) {}

PacketSealer::~PacketSealer() = default;

void PacketSealer::install(std::unique_ptr<PacketProtection> protection, CompressionKind compression) {
  protection_ = std::move(protection);
  compression_ = compression;
  compressor_.reset();
  start_compression_if_due();
}

void PacketSealer::install(const DirectionAlgorithms& algorithms, const DirectionKeys& keys) {
  install(make_protection(ProtectionRole::Seal, algorithms, keys), compression_kind(algorithms.compression));
}

void PacketSealer::enable_delayed_compression() {
  authenticated_ = true;
  if (!compressor_) start_compression_if_due();
}

void PacketSealer::start_compression_if_due() {
  if (compression_ == CompressionKind::Zlib || (compression_ == CompressionKind::ZlibDelayed && authenticated_))
    compressor_ = std::make_unique<Compressor>();
}

PacketSealer::Layout PacketSealer::lay_out(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  // The limit applies to the combined payload before compression.
  if (head.size() + tail.size() > kMaxSealedPayload) throw PacketError::payload_too_large(head.size() + tail.size());
  Layout l;
  l.body = head;
  l.rest = tail;
  if (compressor_) {
    scratch_.clear();
    // The compressor takes one span, so a split payload is joined first and the joined copy is
    // wiped afterwards.
    if (tail.empty()) {
      compressor_->compress(head, scratch_);
    } else {
      joined_.assign(head.begin(), head.end());
      joined_.insert(joined_.end(), tail.begin(), tail.end());
      compressor_->compress(joined_, scratch_);
      OPENSSL_cleanse(joined_.data(), joined_.size());
    }
    l.body = scratch_;
    // Once compressed, the whole payload is in body, so seal_into() takes the plain seal() path.
    l.rest = {};
  }
  const std::size_t block = protection_->block_size();
  // The padded unit is padding_length + payload + padding, and the length field too when
  // it is encrypted with the rest.
  const std::size_t size = l.body.size() + l.rest.size();
  const std::size_t unpadded = 1 + size + (protection_->length_outside() ? 0 : 4);
  // With block 16, the length inside and a 10-byte payload, unpadded = 15 and padding = 1. That is
  // below 4, so padding becomes 17, packet_length = 28, and 4 + 28 = 32 is a block multiple.
  l.padding = block - unpadded % block;
  if (l.padding < 4) l.padding += block;
  l.packet_length = 1 + size + l.padding;
  l.wire_size = 4 + l.packet_length + protection_->tag_size();
  return l;
}

void PacketSealer::take_padding(std::span<std::uint8_t> out) {
  // When the rest of the pool is too short, the whole pool is refilled and read from its start.
  if (padding_pool_.size() - padding_used_ < out.size()) {
    crypto::random_bytes(padding_pool_);
    padding_used_ = 0;
  }
  std::memcpy(out.data(), padding_pool_.data() + padding_used_, out.size());
  padding_used_ += out.size();  // each random byte goes out once
}

std::uint32_t PacketSealer::seal_into(const Layout& l, std::span<std::uint8_t> out) {
  std::uint8_t* p = out.data();
  const std::size_t packet_length = l.packet_length;
  wire::store_u32(p, static_cast<std::uint32_t>(packet_length));
  p[4] = static_cast<std::uint8_t>(l.padding);
  // Only the body is copied here; a tail is written by seal_from() as it is encrypted.
  if (!l.body.empty()) std::memcpy(p + 5, l.body.data(), l.body.size());
  const std::size_t size = l.body.size() + l.rest.size();
  take_padding(std::span<std::uint8_t>(p + 5 + size, l.padding));

  // The post-increment seals with the current number, and seq_ wraps at 2^32 as an unsigned value.
  const std::uint32_t seq = seq_++;
  const std::span<std::uint8_t> packet(p, 4 + packet_length);
  const std::span<std::uint8_t> tag(p + 4 + packet_length, protection_->tag_size());
  if (l.rest.empty()) {
    protection_->seal(seq, packet, tag);
  } else {
    // The tail (a channel's data) is read where it lies as it is encrypted: one pass
    // over it, not a copy and then the cipher's pass.
    protection_->seal_from(seq, packet, 5 + l.body.size(), l.rest, tag);
  }
  // out is exactly wire_size bytes, so the counter includes the length field and the tag.
  wire_bytes_ += out.size();
  // The compressed plaintext may hold a password: leave none of it behind.
  if (!scratch_.empty()) OPENSSL_cleanse(scratch_.data(), scratch_.size());
  return seq;
}

}  // namespace kv::ssh
