// ML-KEM-768 (FIPS 203): key generation, encapsulation and decapsulation, with the
// FIPS 203 parameters k = 3, eta1 = eta2 = 2, du = 10, dv = 4. SHA3/SHAKE come from
// libcrypto. Operations on secret values (decapsulation's re-encryption compare and
// implicit rejection, the noise sampling and arithmetic) run in constant time; only the
// rejection sampling of the public matrix branches, on public data. Secret values and
// intermediates are wiped on every way out, exceptions included; secret seeds come from
// libcrypto's private generator.
// Thread-agnostic: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/secret_array.hpp"

namespace kv::crypto::mlkem768 {

inline constexpr std::size_t kEncapsulationKeySize = 1184;
inline constexpr std::size_t kDecapsulationKeySize = 2400;
inline constexpr std::size_t kCiphertextSize = 1088;
inline constexpr std::size_t kSharedSecretSize = 32;
inline constexpr std::size_t kSeedSize = 32;

struct KeyPair {
  std::vector<std::uint8_t> encapsulation_key;  // ek, 1184 bytes (public)
  std::vector<std::uint8_t> decapsulation_key;  // dk, 2400 bytes (secret; wiped on release)

  KeyPair() = default;
  KeyPair(KeyPair&&) noexcept = default;
  KeyPair& operator=(KeyPair&&) noexcept;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair();
};

struct Encapsulation {
  std::vector<std::uint8_t> ciphertext;                  // 1088 bytes
  crypto::SecretArray<kSharedSecretSize> shared_secret;  // K
};

// ML-KEM.KeyGen_internal(d, z): deterministic, for known-answer tests.
KeyPair keygen_from_seeds(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z);
// ML-KEM.KeyGen with fresh random seeds.
KeyPair keygen();

// Whether `ek` passes FIPS 203's encapsulation-key check (length and modulus check).
bool encapsulation_key_valid(std::span<const std::uint8_t> ek);

// ML-KEM.Encaps_internal(ek, m): deterministic, for known-answer tests. Throws
// CryptoError for an `ek` that fails the check.
Encapsulation encapsulate_with(std::span<const std::uint8_t> ek, std::span<const std::uint8_t, kSeedSize> m);
// ML-KEM.Encaps with a fresh random m.
Encapsulation encapsulate(std::span<const std::uint8_t> ek);

// ML-KEM.Decaps(dk, c): the shared secret, or the implicit-rejection value for a bad
// ciphertext. Throws CryptoError for wrong lengths or a corrupt `dk`.
crypto::SecretArray<kSharedSecretSize> decapsulate(std::span<const std::uint8_t> dk,
                                                   std::span<const std::uint8_t> ciphertext);

}  // namespace kv::crypto::mlkem768
