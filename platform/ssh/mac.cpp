/*
 * Wraps an optional HMAC for one direction of the transport. The constructor picks the digest and
 * fixes the tag size, and both compute and verify prefix the data with the four-byte sequence
 * number.
 */
#include "ssh/mac.hpp"

#include <array>

#include "crypto/compare.hpp"
#include "crypto/hmac.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

crypto::DigestAlgorithm digest_of(MacKind kind) {
  switch (kind) {
    case MacKind::HmacSha1: return crypto::DigestAlgorithm::Sha1;
    case MacKind::HmacSha256: return crypto::DigestAlgorithm::Sha256;
    case MacKind::HmacSha512: return crypto::DigestAlgorithm::Sha512;
    case MacKind::None: break;
  }
  // This is reached only for None, which the constructor never passes here.
  return crypto::DigestAlgorithm::Sha256;
}

}  // namespace

Mac::Mac(MacKind kind, std::span<const std::uint8_t> key) {
  if (kind == MacKind::None) return;
  hmac_ = std::make_unique<crypto::Hmac>(digest_of(kind), key);
  size_ = hmac_->size();
}

Mac::~Mac() = default;

void Mac::compute(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  if (!hmac_) return;
  std::uint8_t s[4];
  wire::store_u32(s, seq);
  hmac_->reset();
  hmac_->update(s);
  hmac_->update(data);
  hmac_->finish_into(out);
}

bool Mac::verify(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<const std::uint8_t> tag) {
  // With no MAC, only an empty tag is accepted.
  if (!hmac_) return tag.empty();
  // 64 bytes holds the largest tag, HMAC-SHA-512; only the first size() bytes are compared.
  std::array<std::uint8_t, 64> expected;
  compute(seq, data, expected);
  return crypto::ct_equal(std::span<const std::uint8_t>(expected.data(), size_), tag);
}

}  // namespace kv::ssh
