/*
 * Maps key-type names to Algorithm values and back through one name table indexed by Kind, and
 * supplies per-curve and per-RSA-hash constants. In parse_algorithm_name a known name always wins;
 * any other name is accepted only as an ASCII local@domain name, which is stored verbatim in an
 * Other algorithm.
 */
#include "keys/algorithm.hpp"

#include <iterator>

namespace kv::keys {
namespace {

// Indexed by Algorithm::Kind.
constexpr std::string_view kNames[] = {
    "ssh-dss",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "ssh-ed25519",
    "ssh-rsa",
    "rsa-sha2-256",
    "rsa-sha2-512",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "sk-ssh-ed25519@openssh.com",
};
// Other must stay the last Kind, and the table must list the names in Kind order, because name()
// and parse_algorithm_name index it by the enum value.
static_assert(std::size(kNames) == static_cast<std::size_t>(Algorithm::Kind::Other));

}  // namespace

std::string_view curve_identifier(EcdsaCurve curve) {
  switch (curve) {
    case EcdsaCurve::NistP256: return "nistp256";
    case EcdsaCurve::NistP384: return "nistp384";
    case EcdsaCurve::NistP521: return "nistp521";
  }
  return {};
}

std::size_t curve_field_size(EcdsaCurve curve) {
  switch (curve) {
    case EcdsaCurve::NistP256: return 32;
    case EcdsaCurve::NistP384: return 48;
    // 66 bytes is 521 bits rounded up to whole bytes.
    case EcdsaCurve::NistP521: return 66;
  }
  return 0;
}

std::string_view rsa_signature_name(RsaHash hash) {
  switch (hash) {
    case RsaHash::Sha1: return "ssh-rsa";
    case RsaHash::Sha256: return "rsa-sha2-256";
    case RsaHash::Sha512: return "rsa-sha2-512";
  }
  return {};
}

Algorithm::Algorithm(Kind kind) : kind_(kind) {}

Algorithm Algorithm::ecdsa(EcdsaCurve curve) {
  switch (curve) {
    case EcdsaCurve::NistP256: return Algorithm(Kind::EcdsaP256);
    case EcdsaCurve::NistP384: return Algorithm(Kind::EcdsaP384);
    case EcdsaCurve::NistP521: return Algorithm(Kind::EcdsaP521);
  }
  // Reached only for a curve value outside the three enumerators.
  return Algorithm(Kind::EcdsaP256);
}

Algorithm Algorithm::other(std::string name) {
  Algorithm a(Kind::Other);
  a.other_ = std::move(name);
  return a;
}

std::string_view Algorithm::name() const {
  if (kind_ == Kind::Other) return other_;
  return kNames[static_cast<std::size_t>(kind_)];
}

std::optional<EcdsaCurve> Algorithm::curve() const {
  switch (kind_) {
    case Kind::EcdsaP256:
    case Kind::SkEcdsaP256: return EcdsaCurve::NistP256;
    case Kind::EcdsaP384: return EcdsaCurve::NistP384;
    case Kind::EcdsaP521: return EcdsaCurve::NistP521;
    default: return std::nullopt;
  }
}

std::span<const std::string_view> known_algorithm_names() { return kNames; }

std::optional<Algorithm> parse_algorithm_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kNames); ++i) {
    if (kNames[i] == name) return Algorithm(static_cast<Algorithm::Kind>(i));
  }
  const std::size_t at = name.find('@');
  // Rejects a name with no '@', a leading '@' or a trailing '@': "x@y" passes, while "@y" and "x@"
  // do not.
  if (at == std::string_view::npos || at == 0 || at + 1 == name.size()) return std::nullopt;
  if (name.find('@', at + 1) != std::string_view::npos) return std::nullopt;
  for (char c : name) {
    if (static_cast<unsigned char>(c) > 0x7F) return std::nullopt;
  }
  return Algorithm::other(std::string(name));
}

}  // namespace kv::keys
