// The private-key decoders behind decode_secret_key, one per format, with the limits that
// bound their key-derivation work. Exposed for the fuzz targets, which lower the limits.
// Thread-agnostic pure functions; all throw KeyError.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "keys/private_key.hpp"

namespace kv::keys::detail {

struct DecodeLimits {
  // bcrypt_pbkdf rounds of an OpenSSH key (ssh-keygen's default is 16; each round costs
  // about 10 ms).
  std::uint32_t max_bcrypt_rounds = 1u << 16;
  // Argon2 cost of a PuTTY v3 key (puttygen's defaults: 8192 KiB, a handful of passes).
  std::uint32_t max_argon2_memory_kib = 1u << 20;
  std::uint32_t max_argon2_passes = 1u << 12;
  std::uint32_t max_argon2_parallelism = 64;
};

using Passphrase = std::optional<std::string_view>;

PrivateKey decode_secret_key(std::string_view text, Passphrase passphrase, const DecodeLimits& limits);

// The binary body of an OpenSSH private key ("openssh-key-v1\0" ...).
PrivateKey decode_openssh_private(std::span<const std::uint8_t> body, Passphrase passphrase, const DecodeLimits& limits);
// A whole PuTTY key file, already trimmed.
PrivateKey decode_ppk(std::string_view text, Passphrase passphrase, const DecodeLimits& limits);
// DER bodies: PKCS#1 RSAPrivateKey; PKCS#8 PrivateKeyInfo or SEC1 ECPrivateKey;
// PKCS#8 EncryptedPrivateKeyInfo.
PrivateKey decode_pkcs1_der(std::span<const std::uint8_t> der);
PrivateKey decode_pkcs8_der(std::span<const std::uint8_t> der);
PrivateKey decode_encrypted_pkcs8_der(std::span<const std::uint8_t> der, Passphrase passphrase);
// Undoes the legacy PEM encryption (DEK-Info AES-128-CBC, key from MD5 of passphrase and
// the IV's first 8 bytes, PKCS#7 padding).
crypto::SecretBytes decrypt_legacy_pem(std::span<const std::uint8_t> body, std::span<const std::uint8_t> iv,
                                       std::string_view passphrase);

}  // namespace kv::keys::detail
