// OpenSSH certificates (PROTOCOL.certkeys): a public key certified by a CA key, as
// agents list them and servers present them as host keys. Parsing keeps the exact blob.
// Immutable value type; const members may be used from any thread at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "keys/public_key.hpp"

namespace kv::keys {

enum class CertificateType : std::uint32_t { User = 1, Host = 2 };

class Certificate {
 public:
  // From a certificate blob, used up entirely. Throws FormatError: AlgorithmUnknown for a
  // name that is not a certificate type, Encoding(...) for a malformed blob,
  // CertificateFieldInvalid(<field>) for a field with an impossible value.
  static Certificate from_blob(std::span<const std::uint8_t> blob, std::string comment = {});

  // Whether a name is one of the certificate key types ("<key type>-cert-v01@openssh.com").
  static bool is_certificate_algorithm(std::string_view name);
  // The plain key type a certificate type certifies ("ssh-ed25519"), if it is one.
  static std::optional<Algorithm> certified_algorithm(std::string_view name);

  // The certified key (with an empty comment).
  const PublicKey& public_key() const { return key_; }

  // Whether the CA's signature over the certificate verifies.
  bool verify_signature() const;

  // Certificate { algorithm: "...", key_data: ..., serial: 1, cert_type: User, key_id: "...",
  //   valid_principals: [...], valid_after: 0, valid_before: ..., signature_key: ..., comment: "..." }
  std::string debug() const;

 private:
  Certificate() : key_(KeyData{}), ca_key_(KeyData{}) {}

  std::vector<std::uint8_t> blob_;
  std::size_t signed_length_ = 0;
  std::string algorithm_name_;
  PublicKey key_;
  std::uint64_t serial_ = 0;
  CertificateType type_ = CertificateType::User;
  std::string key_id_;
  std::vector<std::string> principals_;
  std::uint64_t valid_after_ = 0;
  std::uint64_t valid_before_ = 0;
  PublicKey ca_key_;
  std::vector<std::uint8_t> signature_;
  std::string comment_;
};

}  // namespace kv::keys
