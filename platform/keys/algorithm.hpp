// Public-key algorithm names: the key types this library knows, and the "other" names of
// the form local@domain that it carries without interpreting them.
// Thread-agnostic value types.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kv::keys {

enum class EcdsaCurve { NistP256, NistP384, NistP521 };
// "nistp256", "nistp384", "nistp521" (the curve identifier inside key blobs).
std::string_view curve_identifier(EcdsaCurve curve);
// Field size in bytes: 32, 48, 66.
std::size_t curve_field_size(EcdsaCurve curve);

// The hash of an RSA signature: Sha1 is "ssh-rsa", Sha256 "rsa-sha2-256", Sha512 "rsa-sha2-512".
enum class RsaHash { Sha1, Sha256, Sha512 };
std::string_view rsa_signature_name(RsaHash hash);

class Algorithm {
 public:
  enum class Kind {
    Dsa,          // "ssh-dss"
    EcdsaP256,    // "ecdsa-sha2-nistp256"
    EcdsaP384,    // "ecdsa-sha2-nistp384"
    EcdsaP521,    // "ecdsa-sha2-nistp521"
    Ed25519,      // "ssh-ed25519"
    Rsa,          // "ssh-rsa"
    RsaSha256,    // "rsa-sha2-256"
    RsaSha512,    // "rsa-sha2-512"
    SkEcdsaP256,  // "sk-ecdsa-sha2-nistp256@openssh.com"
    SkEd25519,    // "sk-ssh-ed25519@openssh.com"
    Other,        // any other local@domain name
  };

  explicit Algorithm(Kind kind);
  static Algorithm ecdsa(EcdsaCurve curve);
  static Algorithm other(std::string name);

  Kind kind() const { return kind_; }
  std::string_view name() const;
  // For the ECDSA kinds (plain and security-key).
  std::optional<EcdsaCurve> curve() const;

 private:
  Kind kind_;
  std::string other_;
};

// The names of the supported key types, in Kind order.
std::span<const std::string_view> known_algorithm_names();

// The ten names of the supported key types, or any ASCII name with exactly one "@" that
// has text on both sides; nullopt otherwise. Exact, case-sensitive.
std::optional<Algorithm> parse_algorithm_name(std::string_view name);

}  // namespace kv::keys
