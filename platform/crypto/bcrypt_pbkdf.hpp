// bcrypt_pbkdf, the key derivation of OpenSSH's encrypted private keys: PBKDF2-like
// rounds of a bcrypt-based hash keyed by SHA-512 digests of the passphrase and salt,
// with the output bytes spread across the blocks. Thread-agnostic pure function.
#pragma once

#include <cstdint>
#include <span>

namespace kv::crypto {

// Fills out (1 to 1024 bytes) from the passphrase and salt with `rounds` rounds.
// Throws std::invalid_argument for an empty passphrase or salt, zero rounds or a bad length.
void bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out);

}  // namespace kv::crypto
