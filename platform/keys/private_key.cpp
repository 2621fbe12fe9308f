/*
 * Normalises and checks private key parts, and signs with them through libcrypto. The constructor
 * strips or pads each key's secret numbers and checks that they fit with the public key, throwing
 * KeyIsCorrupt otherwise, so each PrivateKey holds a consistent key. sign rebuilds a libcrypto key
 * from the stored parts on each call and wraps the result as an SSH signature blob.
 */
#include "keys/private_key.hpp"

#include <algorithm>

#include "crypto/bignum.hpp"
#include "crypto/error.hpp"
#include "crypto/pkey.hpp"
#include "keys/detail/ecdsa.hpp"
#include "keys/error.hpp"
#include "wire/writer.hpp"

namespace kv::keys {
namespace {

crypto::DigestAlgorithm rsa_digest(RsaHash h) {
  switch (h) {
    case RsaHash::Sha1: return crypto::DigestAlgorithm::Sha1;
    case RsaHash::Sha256: return crypto::DigestAlgorithm::Sha256;
    case RsaHash::Sha512: return crypto::DigestAlgorithm::Sha512;
  }
  // Reached only for a value outside the enum's named cases.
  return crypto::DigestAlgorithm::Sha512;
}

crypto::PKey ed25519_key(const Ed25519Private& k) {
  return crypto::PKey::from_raw_private(crypto::RawKeyType::Ed25519, k.seed.span());
}

crypto::PKey ecdsa_key(const EcdsaPrivate& k) {
  return crypto::PKey::ec_from_point(detail::crypto_curve(k.pub.curve), k.pub.point, k.scalar.span());
}

crypto::PKey rsa_key(const RsaPrivate& k) {
  using crypto::BigNum;
  const BigNum d = BigNum::from_bytes(k.d.span()), p = BigNum::from_bytes(k.p.span()),
               q = BigNum::from_bytes(k.q.span()), iqmp = BigNum::from_bytes(k.iqmp.span());
  return crypto::PKey::rsa(BigNum::from_bytes(k.pub.n), BigNum::from_bytes(k.pub.e), &d, &p, &q, &iqmp);
}

// Leading zero bytes dropped (big-endian magnitudes are kept minimal).
crypto::SecretBytes minimal(const crypto::SecretBytes& b) {
  std::size_t skip = 0;
  while (skip < b.size() && b[skip] == 0) ++skip;
  return crypto::SecretBytes(b.span().subspan(skip));
}

void check(Ed25519Private& k) {
  if (k.seed.size() != 32) throw KeyError(KeyError::Kind::KeyIsCorrupt);
  // The public key is derived from the seed and must equal the stored one byte for byte.
  const auto derived = ed25519_key(k).raw_public();
  if (!std::equal(derived.begin(), derived.end(), k.pub.key.begin(), k.pub.key.end())) {
    throw KeyError(KeyError::Kind::KeyIsCorrupt);
  }
}

void check(EcdsaPrivate& k) {
  // The scalar is kept at the curve's field size.
  crypto::SecretBytes scalar = minimal(k.scalar);
  const std::size_t size = curve_field_size(k.pub.curve);
  if (scalar.empty() || scalar.size() > size) throw KeyError(KeyError::Kind::KeyIsCorrupt);
  // After stripping, the scalar is left-padded with zeros to the field size. For example, a
  // 31-byte scalar on a 32-byte field gains one zero byte.
  crypto::SecretBytes padded(size - scalar.size());
  padded.append(scalar.span());
  k.scalar = std::move(padded);
  try {
    // libcrypto failures while building or checking the key are also reported as KeyIsCorrupt.
    if (!ecdsa_key(k).pairwise_check()) throw KeyError(KeyError::Kind::KeyIsCorrupt);
  } catch (const crypto::CryptoError&) {
    throw KeyError(KeyError::Kind::KeyIsCorrupt);
  }
}

void check(RsaPrivate& k) {
  // Stripping first lets zero-valued parts show up as empty, caught just below.
  k.d = minimal(k.d);
  k.p = minimal(k.p);
  k.q = minimal(k.q);
  k.iqmp = minimal(k.iqmp);
  if (k.pub.n.empty() || k.pub.e.empty() || k.d.empty() || k.p.empty() || k.q.empty() || k.iqmp.empty()) {
    throw KeyError(KeyError::Kind::KeyIsCorrupt);
  }
  try {
    // The parts fit together: n = p q, e d = 1 modulo p - 1 and q - 1, iqmp q = 1 modulo p.
    using crypto::BigNum;
    const BigNum one = BigNum::from_word(1);
    const BigNum n = BigNum::from_bytes(k.pub.n), e = BigNum::from_bytes(k.pub.e), d = BigNum::from_bytes(k.d.span()),
                 p = BigNum::from_bytes(k.p.span()), q = BigNum::from_bytes(k.q.span()),
                 iqmp = BigNum::from_bytes(k.iqmp.span());
    // Requiring p and q above one rules out trivial factors.
    if (p <= one || q <= one || p * q != n || (e * d) % (p - one) != one || (e * d) % (q - one) != one ||
        (iqmp * q) % p != one) {
      throw KeyError(KeyError::Kind::KeyIsCorrupt);
    }
  } catch (const crypto::CryptoError&) {
    throw KeyError(KeyError::Kind::KeyIsCorrupt);
  }
}

}  // namespace

PrivateKey::PrivateKey(PrivateKeyData data, std::string comment)
    : data_(std::move(data)), comment_(std::move(comment)) {
  // check may rewrite the secret fields, so it runs on the stored copy rather than on the
  // argument.
  std::visit([](auto& k) { check(k); }, data_);
}

KeyData PrivateKey::public_key_data() const {
  return std::visit([](const auto& k) -> KeyData { return k.pub; }, data_);
}

PublicKey PrivateKey::public_key() const { return PublicKey(public_key_data(), comment_); }

std::string_view PrivateKey::signature_algorithm(RsaHash hash) const {
  if (is_rsa()) return rsa_signature_name(hash);
  return algorithm().name();
}

std::vector<std::uint8_t> PrivateKey::sign(std::span<const std::uint8_t> data, RsaHash hash) const {
  wire::Writer out;
  out.string(signature_algorithm(hash));
  if (const auto* ed = std::get_if<Ed25519Private>(&data_)) {
    // Ed25519 signs the data with no separate digest.
    out.string(ed25519_key(*ed).sign(std::nullopt, data));
  } else if (const auto* ec = std::get_if<EcdsaPrivate>(&data_)) {
    const auto der = ecdsa_key(*ec).sign(detail::ecdsa_digest(ec->pub.curve), data);
    // libcrypto's DER signature is split into r and s, written as two mpints inside an inner
    // string.
    const auto [r, s] = crypto::signature_from_der(der);
    wire::Writer inner;
    inner.mpint_unsigned(r).mpint_unsigned(s);
    out.string(inner.bytes());
  } else if (const auto* rsa = std::get_if<RsaPrivate>(&data_)) {
    out.string(rsa_key(*rsa).sign(rsa_digest(hash), data));
  }
  return out.take();
}

}  // namespace kv::keys
