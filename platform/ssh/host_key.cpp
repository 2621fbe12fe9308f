#include "ssh/host_key.hpp"

#include "keys/certificate.hpp"
#include "keys/error.hpp"
#include "ssh/error.hpp"
#include "ssh/userauth_messages.hpp"

namespace kv::ssh {
namespace {

// Whether a host key of `key_algorithm` may serve the negotiated `algorithm`.
bool key_fits(std::string_view algorithm, std::string_view key_algorithm) {
  if (algorithm == "rsa-sha2-256" || algorithm == "rsa-sha2-512") return key_algorithm == "ssh-rsa";
  return algorithm == key_algorithm;
}

}  // namespace

keys::PublicKey verify_host_key(const HostKeyCheck& check) {
  const std::string blob_name = blob_algorithm(check.host_key);
  std::optional<keys::PublicKey> key;
  try {
    if (keys::Certificate::is_certificate_algorithm(check.algorithm) ||
        (check.algorithm.starts_with("rsa-sha2-") && check.algorithm.ends_with("-cert-v01@openssh.com"))) {
      auto cert = keys::Certificate::from_blob(check.host_key);
      key.emplace(cert.public_key().key_data());
    } else {
      key.emplace(keys::PublicKey::from_blob(check.host_key));
    }
  } catch (const keys::FormatError& e) {
    throw Error::ssh_key(e.debug());
  } catch (const keys::EncodingError& e) {
    throw Error::ssh_key("Encoding(" + e.debug() + ")");
  }
  // The signature must be made with the negotiated algorithm itself (no SHA-1 for a
  // negotiated rsa-sha2-*), by a key of the matching type.
  const std::string expected = signature_algorithm_of(check.algorithm);
  if (!key_fits(expected, std::string(key->algorithm().name()))) throw Error(ErrorCode::WrongServerSignature);
  std::string sig_name;
  try {
    sig_name = keys::signature_algorithm_name(check.signature);
  } catch (const std::exception&) {
    throw Error(ErrorCode::WrongServerSignature);
  }
  if (sig_name != expected) throw Error(ErrorCode::WrongServerSignature);
  if (!key->verify(check.signature, check.exchange_hash)) throw Error(ErrorCode::WrongServerSignature);
  return std::move(*key);
}

}  // namespace kv::ssh
