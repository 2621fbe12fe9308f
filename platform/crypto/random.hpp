// Cryptographically secure random bytes (RAND_bytes). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::crypto {

// Fills out; throws CryptoError when the generator fails.
void random_bytes(std::span<std::uint8_t> out);
std::vector<std::uint8_t> random_vector(std::size_t n);

}  // namespace kv::crypto
