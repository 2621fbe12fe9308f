/*
 * Fills buffers from OpenSSL's RAND_bytes, in chunks that fit its int length.
 */
#include "crypto/random.hpp"

#include <openssl/rand.h>

#include <climits>

#include "crypto/error.hpp"

namespace kv::crypto {

void random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    // RAND_bytes takes an int, so larger spans are filled INT_MAX bytes at a time.
    const std::size_t n = out.size() > INT_MAX ? INT_MAX : out.size();
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) throw_openssl_error("RAND_bytes");
    out = out.subspan(n);
  }
}

std::vector<std::uint8_t> random_vector(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  random_bytes(v);
  return v;
}

}  // namespace kv::crypto
