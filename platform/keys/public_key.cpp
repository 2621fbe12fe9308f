#include "keys/public_key.hpp"

#include <algorithm>
#include <type_traits>

#include "crypto/bignum.hpp"
#include "crypto/digest.hpp"
#include "crypto/error.hpp"
#include "crypto/pkey.hpp"
#include "error/debug.hpp"
#include "keys/base64.hpp"
#include "keys/detail/ecdsa.hpp"
#include "keys/detail/read_utf8.hpp"
#include "keys/detail/render.hpp"
#include "keys/error.hpp"

namespace kv::keys {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

std::vector<std::uint8_t> copy(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

EcdsaPublic read_ecdsa(EcdsaCurve curve, wire::Reader& in) {
  const auto id = in.text();
  if (id != curve_identifier(curve)) throw FormatError(FormatError::Kind::FormatEncoding);
  EcdsaPublic key{curve, copy(in.bytes())};
  // Only the uncompressed form of a point on the curve is a key.
  if (key.point.size() != 1 + 2 * curve_field_size(curve) || key.point[0] != 0x04) {
    throw FormatError::ecdsa("PointEncoding");
  }
  try {
    crypto::PKey::ec_from_point(detail::crypto_curve(curve), key.point);
  } catch (const crypto::CryptoError&) {
    throw FormatError::ecdsa("PointNotOnCurve");
  }
  return key;
}

Ed25519Public read_ed25519(wire::Reader& in) {
  const auto k = in.bytes();
  if (k.size() != 32) throw EncodingError::length();
  Ed25519Public key;
  std::copy(k.begin(), k.end(), key.key.begin());
  return key;
}

std::string mpint_debug(std::span<const std::uint8_t> magnitude) {
  std::vector<std::uint8_t> with_sign;
  if (!magnitude.empty() && (magnitude[0] & 0x80)) with_sign.push_back(0);
  with_sign.insert(with_sign.end(), magnitude.begin(), magnitude.end());
  return "Mpint(0x" + detail::upper_hex(with_sign) + ")";
}

std::string ecdsa_debug(const EcdsaPublic& k) {
  static constexpr std::string_view names[] = {"NistP256", "NistP384", "NistP521"};
  return err::tuple(names[static_cast<int>(k.curve)], {detail::upper_hex(k.point)});
}

bool verify_rsa(const RsaPublic& k, std::string_view sig_alg, std::span<const std::uint8_t> sig,
                std::span<const std::uint8_t> data) {
  crypto::DigestAlgorithm md;
  if (sig_alg == "ssh-rsa")
    md = crypto::DigestAlgorithm::Sha1;
  else if (sig_alg == "rsa-sha2-256")
    md = crypto::DigestAlgorithm::Sha256;
  else if (sig_alg == "rsa-sha2-512")
    md = crypto::DigestAlgorithm::Sha512;
  else
    return false;
  const auto key = crypto::PKey::rsa(crypto::BigNum::from_bytes(k.n), crypto::BigNum::from_bytes(k.e));
  // Some signers drop leading zero bytes of the signature; put them back.
  const std::size_t modulus_bytes = (static_cast<std::size_t>(key.bits()) + 7) / 8;
  if (sig.size() > modulus_bytes) return false;
  std::vector<std::uint8_t> padded(modulus_bytes - sig.size(), 0);
  padded.insert(padded.end(), sig.begin(), sig.end());
  return key.verify(md, padded, data);
}

bool verify_ecdsa(const EcdsaPublic& k, std::span<const std::uint8_t> sig, std::span<const std::uint8_t> data) {
  wire::Reader rs(sig);
  const auto r = rs.mpint_unsigned();
  const auto s = rs.mpint_unsigned();
  rs.finish();
  const auto key = crypto::PKey::ec_from_point(detail::crypto_curve(k.curve), k.point);
  return key.verify(detail::ecdsa_digest(k.curve), crypto::signature_to_der(r, s), data);
}

bool verify_dsa(const DsaPublic& k, std::span<const std::uint8_t> sig, std::span<const std::uint8_t> data) {
  // r and s, 160 bits each, side by side (RFC 4253 6.6).
  if (sig.size() != 40) return false;
  using crypto::BigNum;
  const auto key = crypto::PKey::dsa_public(BigNum::from_bytes(k.p), BigNum::from_bytes(k.q), BigNum::from_bytes(k.g),
                                            BigNum::from_bytes(k.y));
  return key.verify(crypto::DigestAlgorithm::Sha1, crypto::signature_to_der(sig.first(20), sig.subspan(20)), data);
}

}  // namespace

namespace detail {
std::string upper_hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}
}  // namespace detail

Algorithm key_data_algorithm(const KeyData& data) {
  return std::visit(Overloaded{
                        [](const DsaPublic&) { return Algorithm(Algorithm::Kind::Dsa); },
                        [](const EcdsaPublic& k) { return Algorithm::ecdsa(k.curve); },
                        [](const Ed25519Public&) { return Algorithm(Algorithm::Kind::Ed25519); },
                        [](const RsaPublic&) { return Algorithm(Algorithm::Kind::Rsa); },
                        [](const SkEcdsaPublic&) { return Algorithm(Algorithm::Kind::SkEcdsaP256); },
                        [](const SkEd25519Public&) { return Algorithm(Algorithm::Kind::SkEd25519); },
                        [](const OtherPublic& k) { return Algorithm::other(k.algorithm); },
                    },
                    data);
}

KeyData read_key_fields(const Algorithm& algorithm, wire::Reader& in) {
  try {
    switch (algorithm.kind()) {
      case Algorithm::Kind::Dsa: {
        DsaPublic k;
        k.p = copy(in.mpint_unsigned());
        k.q = copy(in.mpint_unsigned());
        k.g = copy(in.mpint_unsigned());
        k.y = copy(in.mpint_unsigned());
        return k;
      }
      case Algorithm::Kind::EcdsaP256:
      case Algorithm::Kind::EcdsaP384:
      case Algorithm::Kind::EcdsaP521: return read_ecdsa(*algorithm.curve(), in);
      case Algorithm::Kind::Ed25519: return read_ed25519(in);
      case Algorithm::Kind::Rsa:
      case Algorithm::Kind::RsaSha256:
      case Algorithm::Kind::RsaSha512: {
        RsaPublic k;
        k.e = copy(in.mpint_unsigned());
        k.n = copy(in.mpint_unsigned());
        return k;
      }
      case Algorithm::Kind::SkEcdsaP256: {
        SkEcdsaPublic k;
        k.ecdsa = read_ecdsa(EcdsaCurve::NistP256, in);
        k.application = detail::read_utf8(in);
        return k;
      }
      case Algorithm::Kind::SkEd25519: {
        SkEd25519Public k;
        k.ed25519 = read_ed25519(in);
        k.application = detail::read_utf8(in);
        return k;
      }
      case Algorithm::Kind::Other: return OtherPublic{std::string(algorithm.name()), copy(in.raw(in.remaining()))};
    }
  } catch (const EncodingError& e) {
    throw FormatError(e);
  } catch (const wire::Error& e) {
    throw FormatError(EncodingError::from_wire(e));
  }
  throw FormatError(FormatError::Kind::AlgorithmUnknown);
}

void write_key_fields(const KeyData& data, wire::Writer& out) {
  std::visit(Overloaded{
                 [&](const DsaPublic& k) {
                   out.mpint_unsigned(k.p).mpint_unsigned(k.q).mpint_unsigned(k.g).mpint_unsigned(k.y);
                 },
                 [&](const EcdsaPublic& k) { out.string(curve_identifier(k.curve)).string(k.point); },
                 [&](const Ed25519Public& k) { out.string(k.key); },
                 [&](const RsaPublic& k) { out.mpint_unsigned(k.e).mpint_unsigned(k.n); },
                 [&](const SkEcdsaPublic& k) {
                   out.string(curve_identifier(k.ecdsa.curve)).string(k.ecdsa.point).string(k.application);
                 },
                 [&](const SkEd25519Public& k) { out.string(k.ed25519.key).string(k.application); },
                 [&](const OtherPublic& k) { out.raw(k.data); },
             },
             data);
}

std::string key_data_debug(const KeyData& data) {
  return std::visit(
      Overloaded{
          [](const DsaPublic& k) {
            return err::tuple("Dsa", {err::record("DsaPublicKey", {{"p", mpint_debug(k.p)},
                                                                   {"q", mpint_debug(k.q)},
                                                                   {"g", mpint_debug(k.g)},
                                                                   {"y", mpint_debug(k.y)}})});
          },
          [](const EcdsaPublic& k) { return err::tuple("Ecdsa", {ecdsa_debug(k)}); },
          [](const Ed25519Public& k) {
            return err::tuple("Ed25519", {err::tuple("Ed25519PublicKey", {detail::upper_hex(k.key)})});
          },
          [](const RsaPublic& k) {
            return err::tuple("Rsa", {err::record("RsaPublicKey", {{"e", mpint_debug(k.e)}, {"n", mpint_debug(k.n)}})});
          },
          [](const SkEcdsaPublic& k) {
            const std::string app = err::quote(k.application);
            return err::tuple(
                "SkEcdsaSha2NistP256",
                {err::record("SkEcdsaSha2NistP256", {{"ec_point", ecdsa_debug(k.ecdsa)}, {"application", app}})});
          },
          [](const SkEd25519Public& k) {
            const std::string app = err::quote(k.application);
            const std::string pk = err::tuple("Ed25519PublicKey", {detail::upper_hex(k.ed25519.key)});
            return err::tuple("SkEd25519", {err::record("SkEd25519", {{"public_key", pk}, {"application", app}})});
          },
          [](const OtherPublic& k) {
            const std::string alg = err::quote(k.algorithm);
            return err::tuple(
                "Other", {err::record("OpaquePublicKey", {{"algorithm", alg}, {"key", detail::upper_hex(k.data)}})});
          },
      },
      data);
}

PublicKey PublicKey::from_blob(std::span<const std::uint8_t> blob, std::string comment) {
  wire::Reader in(blob);
  std::string_view name;
  try {
    name = in.text();
  } catch (const wire::Error& e) {
    throw FormatError(EncodingError::from_wire(e));
  }
  const auto algorithm = parse_algorithm_name(name);
  // The RSA signature names name no key type: a key blob always says "ssh-rsa".
  if (!algorithm || algorithm->kind() == Algorithm::Kind::RsaSha256 ||
      algorithm->kind() == Algorithm::Kind::RsaSha512) {
    throw FormatError(FormatError::Kind::AlgorithmUnknown);
  }
  KeyData data = read_key_fields(*algorithm, in);
  try {
    in.finish();
  } catch (const wire::Error& e) {
    throw FormatError(EncodingError::from_wire(e));
  }
  return PublicKey(std::move(data), std::move(comment));
}

std::vector<std::uint8_t> PublicKey::to_blob() const {
  wire::Writer out;
  out.string(algorithm().name());
  write_key_fields(data_, out);
  return out.take();
}

std::string PublicKey::fingerprint() const { return "SHA256:" + base64_encode_unpadded(crypto::sha256(to_blob())); }

bool PublicKey::verify(std::span<const std::uint8_t> signature_blob, std::span<const std::uint8_t> data) const {
  try {
    wire::Reader in(signature_blob);
    const auto sig_alg = in.text();
    const auto sig = in.bytes();
    in.finish();
    return std::visit(
        Overloaded{
            [&](const Ed25519Public& k) {
              return sig_alg == "ssh-ed25519" && sig.size() == 64 &&
                     crypto::PKey::from_raw_public(crypto::RawKeyType::Ed25519, k.key).verify(std::nullopt, sig, data);
            },
            [&](const EcdsaPublic& k) {
              return sig_alg == Algorithm::ecdsa(k.curve).name() && verify_ecdsa(k, sig, data);
            },
            [&](const RsaPublic& k) { return verify_rsa(k, sig_alg, sig, data); },
            [&](const DsaPublic& k) { return sig_alg == "ssh-dss" && verify_dsa(k, sig, data); },
            [&](const auto&) { return false; },
        },
        data_);
  } catch (const EncodingError&) {
    return false;
  } catch (const wire::Error&) {
    return false;
  } catch (const crypto::CryptoError&) {
    return false;
  }
}

std::string PublicKey::debug() const {
  const std::string key = key_data_debug(data_);
  const std::string comment = err::quote(comment_);
  return err::record("PublicKey", {{"key_data", key}, {"comment", comment}});
}

std::string signature_algorithm_name(std::span<const std::uint8_t> signature_blob) {
  try {
    wire::Reader in(signature_blob);
    return std::string(in.text());
  } catch (const wire::Error& e) {
    throw EncodingError::from_wire(e);
  }
}

}  // namespace kv::keys
