// An ECDSA key's curve in libcrypto's terms: the crypto::Curve it is, and the digest its
// signatures use (RFC 5656 6.2.1: SHA-256, SHA-384, SHA-512 by curve size).
// Thread-agnostic pure functions.
#pragma once

#include "crypto/digest.hpp"
#include "crypto/pkey.hpp"
#include "keys/algorithm.hpp"

namespace kv::keys::detail {

inline crypto::Curve crypto_curve(EcdsaCurve c) {
  switch (c) {
    case EcdsaCurve::NistP256: return crypto::Curve::P256;
    case EcdsaCurve::NistP384: return crypto::Curve::P384;
    case EcdsaCurve::NistP521: return crypto::Curve::P521;
  }
  return crypto::Curve::P256;
}

inline crypto::DigestAlgorithm ecdsa_digest(EcdsaCurve c) {
  switch (c) {
    case EcdsaCurve::NistP256: return crypto::DigestAlgorithm::Sha256;
    case EcdsaCurve::NistP384: return crypto::DigestAlgorithm::Sha384;
    case EcdsaCurve::NistP521: return crypto::DigestAlgorithm::Sha512;
  }
  return crypto::DigestAlgorithm::Sha256;
}

}  // namespace kv::keys::detail
