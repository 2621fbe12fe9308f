// The private-key decoders behind decode_secret_key, one per format, with the limits that
// bound their key-derivation work. Exposed for the fuzz targets, which lower the limits.
// Thread-agnostic pure functions. decode_secret_key throws KeyError: the failures of
// the OpenSSH and PuTTY readers' parsing (format, encoding, wire) as SshKey(...).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keys/private_key.hpp"

namespace kv::keys::detail {

// Key derivation runs on the caller's thread (the JavaScript thread for parseKey), so its
// cost is bounded: with these limits no key text takes more than about 20 s of one core
// of an x86-64 machine of 2024, far above what key writers use. Measured costs there:
// bcrypt_pbkdf 7.8 ms a round (two output blocks, as every OpenSSH cipher needs);
// PBKDF2 0.2-0.8 us an iteration per output block (SHA-256 .. SHA-512); PKCS#12 key
// derivation 0.3 us an iteration; scrypt 0.4 us per unit of N * r * p; Argon2 1.2 us per
// KiB and pass on one lane.
struct DecodeLimits {
  // bcrypt_pbkdf rounds of an OpenSSH key (ssh-keygen writes 16; careful users a few
  // hundred): 2048 rounds take about 16 s.
  std::uint32_t max_bcrypt_rounds = 2048;
  // Argon2 cost of a PuTTY v3 key (puttygen's defaults: 8192 KiB, passes for 100 ms).
  // Memory times passes bounds the time: 1 GiB with 16 passes takes about 20 s.
  std::uint32_t max_argon2_memory_kib = 1u << 20;
  std::uint32_t max_argon2_passes = 1u << 12;
  std::uint64_t max_argon2_kib_passes = std::uint64_t{1} << 24;
  std::uint32_t max_argon2_parallelism = 64;
  // Iteration count of an encrypted PKCS#8 key, PBKDF2 or the PKCS#5 v1 and PKCS#12
  // schemes (writers use up to a few million): 8,388,608 iterations take 2 s with
  // SHA-256 and AES-256, about 20 s at most with a key of four output blocks.
  std::uint64_t max_pkcs8_iterations = std::uint64_t{1} << 23;
  // scrypt's N * r * p of an encrypted PKCS#8 key (OpenSSL writes 16384 * 8 * 1):
  // 2^25 takes about 13 s.
  std::uint64_t max_scrypt_work = std::uint64_t{1} << 25;
};

using Passphrase = std::optional<std::string_view>;

PrivateKey decode_secret_key(std::string_view text, Passphrase passphrase, const DecodeLimits& limits);

// The binary body of an OpenSSH private key ("openssh-key-v1\0" ...).
PrivateKey decode_openssh_private(std::span<const std::uint8_t> body, Passphrase passphrase,
                                  const DecodeLimits& limits);
// A whole PuTTY key file, already trimmed.
PrivateKey decode_ppk(std::string_view text, Passphrase passphrase, const DecodeLimits& limits);
// DER bodies: PKCS#1 RSAPrivateKey; PKCS#8 PrivateKeyInfo or SEC1 ECPrivateKey;
// PKCS#8 EncryptedPrivateKeyInfo.
PrivateKey decode_pkcs1_der(std::span<const std::uint8_t> der);
PrivateKey decode_pkcs8_der(std::span<const std::uint8_t> der);
// Refuses key-derivation parameters over the limits with Pkcs8(KdfParameters), before
// any derivation.
PrivateKey decode_encrypted_pkcs8_der(std::span<const std::uint8_t> der, Passphrase passphrase,
                                      const DecodeLimits& limits);
// Undoes the legacy PEM encryption (DEK-Info AES-128-CBC, key from MD5 of passphrase and
// the IV's first 8 bytes, PKCS#7 padding).
crypto::SecretBytes decrypt_legacy_pem(std::span<const std::uint8_t> body, std::span<const std::uint8_t> iv,
                                       std::string_view passphrase);

}  // namespace kv::keys::detail
