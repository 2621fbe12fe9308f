// The MACs of the transport: HMAC-SHA1, HMAC-SHA2-256, HMAC-SHA2-512 and "none", computed
// as MAC(key, uint32 sequence_number || data) (RFC 4253 section 6.4). Whether the data is
// the plaintext packet or, for the -etm@openssh.com forms, the length plus ciphertext is
// the caller's choice (packet_protection.cpp).
// Not thread-safe: one instance per direction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "ssh/algorithms.hpp"

namespace kv::crypto {
class Hmac;
}

namespace kv::ssh {

class Mac {
 public:
  // `key` must have the MAC's key length.
  Mac(MacKind kind, std::span<const std::uint8_t> key);
  ~Mac();
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  std::size_t size() const { return size_; }
  // Writes size() bytes to `out`.
  void compute(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  // Constant-time check of `tag` (size() bytes).
  bool verify(std::uint32_t seq, std::span<const std::uint8_t> data, std::span<const std::uint8_t> tag);

 private:
  std::unique_ptr<crypto::Hmac> hmac_;  // null for "none"
  std::size_t size_ = 0;
};

}  // namespace kv::ssh
