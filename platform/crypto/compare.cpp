/*
 * Compares equal-length buffers with CRYPTO_memcmp; a length mismatch returns at once, and two
 * empty spans are equal.
 */
#include "crypto/compare.hpp"

#include <openssl/crypto.h>

namespace kv::crypto {

bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace kv::crypto
