// A public key of any algorithm with its comment: decoding from and encoding to the SSH
// wire blob (RFC 4253 6.6, RFC 5656, RFC 8709, OpenSSH's security-key types), the SHA-256
// fingerprint, and verification of SSH signature blobs.
// Immutable value type; const members may be used from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keys/algorithm.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::keys {

// Big numbers are unsigned big-endian magnitudes without leading zero bytes.
struct RsaPublic {
  std::vector<std::uint8_t> e;
  std::vector<std::uint8_t> n;
  friend bool operator==(const RsaPublic&, const RsaPublic&) = default;
};
struct DsaPublic {
  std::vector<std::uint8_t> p, q, g, y;
  friend bool operator==(const DsaPublic&, const DsaPublic&) = default;
};
struct EcdsaPublic {
  EcdsaCurve curve = EcdsaCurve::NistP256;
  std::vector<std::uint8_t> point;  // SEC1 uncompressed: 0x04 || x || y
  friend bool operator==(const EcdsaPublic&, const EcdsaPublic&) = default;
};
struct Ed25519Public {
  std::array<std::uint8_t, 32> key{};
  friend bool operator==(const Ed25519Public&, const Ed25519Public&) = default;
};
struct SkEcdsaPublic {
  EcdsaPublic ecdsa;
  std::string application;
  friend bool operator==(const SkEcdsaPublic&, const SkEcdsaPublic&) = default;
};
struct SkEd25519Public {
  Ed25519Public ed25519;
  std::string application;
  friend bool operator==(const SkEd25519Public&, const SkEd25519Public&) = default;
};
// A key type this library does not interpret: its name and the blob's bytes after it.
struct OtherPublic {
  std::string algorithm;
  std::vector<std::uint8_t> data;
  friend bool operator==(const OtherPublic&, const OtherPublic&) = default;
};

using KeyData =
    std::variant<DsaPublic, EcdsaPublic, Ed25519Public, RsaPublic, SkEcdsaPublic, SkEd25519Public, OtherPublic>;

// The algorithm of key data (Rsa for every RSA key).
Algorithm key_data_algorithm(const KeyData& data);
// Reads the key fields that follow the algorithm name in a blob or certificate.
// Throws FormatError.
KeyData read_key_fields(const Algorithm& algorithm, wire::Reader& in);
// Writes the fields that follow the algorithm name.
void write_key_fields(const KeyData& data, wire::Writer& out);
// "Ed25519(Ed25519PublicKey(2A..))", "Rsa(RsaPublicKey { e: Mpint(0x010001), n: Mpint(0x00C3..) })", ...
std::string key_data_debug(const KeyData& data);

class PublicKey {
 public:
  explicit PublicKey(KeyData data, std::string comment = {}) : data_(std::move(data)), comment_(std::move(comment)) {}

  // From an SSH wire blob, which must be used up entirely. Throws FormatError:
  // AlgorithmUnknown for a name that is neither a key type nor local@domain (and for
  // the RSA signature names, which name no key type), Encoding(...) for a malformed
  // blob, TrailingData-style Encoding(TrailingData { remaining }) for leftover bytes.
  static PublicKey from_blob(std::span<const std::uint8_t> blob, std::string comment = {});

  const KeyData& key_data() const { return data_; }
  const std::string& comment() const { return comment_; }

  Algorithm algorithm() const { return key_data_algorithm(data_); }

  // The SSH wire encoding (RSA always under "ssh-rsa").
  std::vector<std::uint8_t> to_blob() const;
  // "SHA256:" and the unpadded base64 of the blob's SHA-256.
  std::string fingerprint() const;

  // Whether signature_blob (string algorithm, string signature) is a valid signature of
  // data by this key. The algorithm must fit the key: "ssh-rsa" (SHA-1),
  // "rsa-sha2-256" or "rsa-sha2-512" for RSA, the key's own name otherwise. Malformed
  // blobs, other algorithms and key types that cannot verify (security keys, other
  // names) give false.
  bool verify(std::span<const std::uint8_t> signature_blob, std::span<const std::uint8_t> data) const;

  // Same key data (comments aside).
  bool same_key(const PublicKey& other) const { return data_ == other.data_; }
  friend bool operator==(const PublicKey&, const PublicKey&) = default;

  // PublicKey { key_data: <key data>, comment: "..." }
  std::string debug() const;

 private:
  KeyData data_;
  std::string comment_;
};

// The algorithm name of an SSH signature blob ("rsa-sha2-512"); throws EncodingError
// when the blob does not start with a string.
std::string signature_algorithm_name(std::span<const std::uint8_t> signature_blob);

}  // namespace kv::keys
