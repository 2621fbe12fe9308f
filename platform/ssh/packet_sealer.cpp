#include "ssh/packet_sealer.hpp"

#include <openssl/crypto.h>

#include <cstring>

#include "crypto/random.hpp"
#include "ssh/crypto_error.hpp"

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

std::uint32_t PacketSealer::seal(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  return seal(payload, {}, out);
}

std::uint32_t PacketSealer::seal(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail,
                                 std::vector<std::uint8_t>& out) {
  if (head.size() + tail.size() > kMaxSealedPayload) throw CryptoError::payload_too_large(head.size() + tail.size());
  std::span<const std::uint8_t> body = head;
  std::span<const std::uint8_t> rest = tail;
  if (compressor_) {
    scratch_.clear();
    if (tail.empty()) {
      compressor_->compress(head, scratch_);
    } else {
      joined_.assign(head.begin(), head.end());
      joined_.insert(joined_.end(), tail.begin(), tail.end());
      compressor_->compress(joined_, scratch_);
      OPENSSL_cleanse(joined_.data(), joined_.size());
    }
    body = scratch_;
    rest = {};
  }

  const std::size_t block = protection_->block_size();
  const std::size_t tag = protection_->tag_size();
  // The padded unit is padding_length + payload + padding, and the length field too when
  // it is encrypted with the rest.
  const std::size_t size = body.size() + rest.size();
  const std::size_t unpadded = 1 + size + (protection_->length_outside() ? 0 : 4);
  std::size_t padding = block - unpadded % block;
  if (padding < 4) padding += block;
  const std::size_t packet_length = 1 + size + padding;

  const std::size_t at = out.size();
  out.resize(at + 4 + packet_length + tag);
  std::uint8_t* p = out.data() + at;
  p[0] = static_cast<std::uint8_t>(packet_length >> 24);
  p[1] = static_cast<std::uint8_t>(packet_length >> 16);
  p[2] = static_cast<std::uint8_t>(packet_length >> 8);
  p[3] = static_cast<std::uint8_t>(packet_length);
  p[4] = static_cast<std::uint8_t>(padding);
  if (!body.empty()) std::memcpy(p + 5, body.data(), body.size());
  if (!rest.empty()) std::memcpy(p + 5 + body.size(), rest.data(), rest.size());
  crypto::random_bytes(std::span<std::uint8_t>(p + 5 + size, padding));

  const std::uint32_t seq = seq_++;
  protection_->seal(seq, std::span<std::uint8_t>(p, 4 + packet_length),
                    std::span<std::uint8_t>(p + 4 + packet_length, tag));
  wire_bytes_ += 4 + packet_length + tag;
  // The compressed plaintext may hold a password: leave none of it behind.
  if (!scratch_.empty()) OPENSSL_cleanse(scratch_.data(), scratch_.size());
  return seq;
}

}  // namespace kv::ssh
