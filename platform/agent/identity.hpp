// One key an agent holds, as its identities answer lists it: a plain public key or an
// OpenSSH certificate, with the agent's comment and the exact blob the agent knows it by.
// Immutable value type; const members may be used from any thread at once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keys/certificate.hpp"
#include "keys/public_key.hpp"

namespace kv::agent {

class Identity {
 public:
  using Key = std::variant<keys::PublicKey, keys::Certificate>;

  // From a listed blob: a blob whose algorithm name ends in "-cert-v01@openssh.com" is a
  // certificate, any other a plain key. Throws KeyError: SshKey(<format error>) for a
  // blob the key library refuses, SshEncoding(<encoding error>) for one without a name.
  static Identity from_blob(std::span<const std::uint8_t> blob, std::string comment);
  // A plain key given by the caller (not listed by the agent), with the comment it is
  // known by; its blob is the key's wire encoding.
  static Identity from_public_key(const keys::PublicKey& key, std::string comment);

  // The blob to name the key by in sign requests and in "publickey" requests.
  const std::vector<std::uint8_t>& blob() const { return blob_; }

  // PublicKey { key: <public key>, comment: "..." } or
  // Certificate { certificate: <certificate>, comment: "..." }
  std::string debug() const;

 private:
  Identity(Key key, std::string comment, std::vector<std::uint8_t> blob)
      : key_(std::move(key)), comment_(std::move(comment)), blob_(std::move(blob)) {}
  Key key_;
  std::string comment_;
  std::vector<std::uint8_t> blob_;
};

}  // namespace kv::agent
