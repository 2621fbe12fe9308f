// An EVP_PKEY handle (public or private key of any type libcrypto knows), with the few
// operations the key and transport layers need: raw import/export, EC points, signing,
// verification and key agreement. Copies share the key (OpenSSL reference count).
// Not thread-safe per object for mutation; const operations may run concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/bignum.hpp"
#include "crypto/digest.hpp"
#include "crypto/secret_bytes.hpp"

typedef struct evp_pkey_st EVP_PKEY;
typedef struct ossl_param_st OSSL_PARAM;

namespace kv::crypto {

enum class RawKeyType { Ed25519, X25519 };
// NIST curves by their OpenSSL group name.
enum class Curve { P256, P384, P521 };
std::string_view curve_group_name(Curve c);  // "P-256"
std::size_t curve_field_bytes(Curve c);      // 32, 48, 66

class PKey {
 public:
  PKey() = default;
  // Takes ownership of one reference.
  explicit PKey(EVP_PKEY* owned) : pkey_(owned) {}
  PKey(const PKey& other);
  PKey& operator=(const PKey& other);
  PKey(PKey&& other) noexcept;
  PKey& operator=(PKey&& other) noexcept;
  ~PKey();

  explicit operator bool() const { return pkey_ != nullptr; }
  EVP_PKEY* get() const { return pkey_; }

  // Fresh key pairs.
  static PKey generate(RawKeyType type);
  static PKey generate_ec(Curve curve);

  // Ed25519 / X25519 from raw bytes (32-byte public key, or 32-byte private seed).
  static PKey from_raw_public(RawKeyType type, std::span<const std::uint8_t> pub);
  static PKey from_raw_private(RawKeyType type, std::span<const std::uint8_t> priv);
  // EC public key from an encoded point (SEC1, uncompressed 0x04 form); private when
  // priv (big-endian scalar) is given. Throws CryptoError for a point not on the curve.
  static PKey ec_from_point(Curve curve, std::span<const std::uint8_t> point, std::span<const std::uint8_t> priv = {});
  // RSA from its components (private when d is given; p, q and iqmp optional).
  static PKey rsa(const BigNum& n, const BigNum& e, const BigNum* d = nullptr, const BigNum* p = nullptr,
                  const BigNum* q = nullptr, const BigNum* iqmp = nullptr);
  // DSA public key.
  static PKey dsa_public(const BigNum& p, const BigNum& q, const BigNum& g, const BigNum& y);
  // Any key from an OSSL_PARAM list (EVP_PKEY_fromdata); selection is EVP_PKEY_KEYPAIR etc.
  static PKey from_params(std::string_view key_type, int selection, OSSL_PARAM* params);

  std::string_view type_name() const;  // "ED25519", "EC", "RSA", ...
  int bits() const;

  std::vector<std::uint8_t> raw_public() const;
  SecretBytes raw_private() const;
  // Uncompressed EC point of the public key.
  std::vector<std::uint8_t> ec_public_point() const;
  // A BIGNUM parameter by OpenSSL's name ("n", "e", "d", "rsa-factor1", "priv", ...);
  // nullopt when the key has none.
  std::optional<BigNum> bn_param(const char* name) const;

  // Signature over data (digest absent for Ed25519). RSA signs PKCS#1 v1.5; EC and DSA give DER.
  std::vector<std::uint8_t> sign(std::optional<DigestAlgorithm> md, std::span<const std::uint8_t> data) const;
  // False for a wrong or malformed signature.
  bool verify(std::optional<DigestAlgorithm> md, std::span<const std::uint8_t> signature,
              std::span<const std::uint8_t> data) const;
  // Key agreement (X25519, ECDH) with the peer's public key.
  SecretBytes derive(const PKey& peer) const;
  // Whether a private key's parts belong together (EC: the point is the scalar times the
  // generator; RSA: n = p * q and the exponents match).
  bool pairwise_check() const;

 private:
  EVP_PKEY* pkey_ = nullptr;
};

// The DER form (SEQUENCE of two INTEGERs) of an ECDSA or DSA signature from its unsigned
// big-endian r and s, and back. from_der throws CryptoError for anything but that form.
std::vector<std::uint8_t> signature_to_der(std::span<const std::uint8_t> r, std::span<const std::uint8_t> s);
std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> signature_from_der(std::span<const std::uint8_t> der);

}  // namespace kv::crypto
