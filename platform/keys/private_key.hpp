// A decoded private key (Ed25519, ECDSA on the NIST curves, RSA) with its comment:
// its public key and SSH signatures. Secret fields live in SecretBytes and are wiped
// when the key is released; copies are deep and independent.
// Immutable value type; const members may be used from any thread at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "keys/algorithm.hpp"
#include "keys/public_key.hpp"

namespace kv::keys {

struct Ed25519Private {
  Ed25519Public pub;
  crypto::SecretBytes seed;  // 32 bytes
};
struct EcdsaPrivate {
  EcdsaPublic pub;
  crypto::SecretBytes scalar;  // big-endian, curve_field_size() bytes
};
struct RsaPrivate {
  RsaPublic pub;
  crypto::SecretBytes d, p, q, iqmp;  // big-endian magnitudes
};

using PrivateKeyData = std::variant<Ed25519Private, EcdsaPrivate, RsaPrivate>;

class PrivateKey {
 public:
  // Checks that the parts belong together (the public key derives from the secret; for
  // RSA n = p * q). Throws KeyError KeyIsCorrupt when they do not.
  PrivateKey(PrivateKeyData data, std::string comment);

  Algorithm algorithm() const { return key_data_algorithm(public_key_data()); }
  bool is_rsa() const { return std::holds_alternative<RsaPrivate>(data_); }

  KeyData public_key_data() const;
  // The public key with this key's comment.
  PublicKey public_key() const;

  // The signature algorithm sign() uses: for RSA the hash's name, otherwise the key's own.
  std::string_view signature_algorithm(RsaHash hash) const;
  // An SSH signature blob (string algorithm, string signature) over data. `hash` chooses
  // the RSA signature algorithm and is ignored for other key types.
  std::vector<std::uint8_t> sign(std::span<const std::uint8_t> data, RsaHash hash = RsaHash::Sha512) const;

 private:
  PrivateKeyData data_;
  std::string comment_;
};

}  // namespace kv::keys
