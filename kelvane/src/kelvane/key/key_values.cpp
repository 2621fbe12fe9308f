/*
 * Wraps the key library's decoding and rendering for the two key classes. Decoding errors from the
 * key library are rethrown as the SSH library's Error, so JavaScript sees one error kind.
 * Rendering failures become empty results.
 */
#include "kelvane/key/key_values.hpp"

#include "keys/base64.hpp"
#include "keys/decode.hpp"
#include "keys/error.hpp"
#include "ssh/error.hpp"

namespace kelvane::key {

SshKeyPair decode_key_pair(std::string_view text, std::optional<std::string_view> passphrase) {
  try {
    return SshKeyPair{kv::keys::decode_secret_key(text, passphrase)};
  } catch (const kv::keys::KeyError& e) {
    // Only KeyError is translated here; any other exception passes through unchanged.
    throw kv::ssh::Error::keys(e.debug());
  }
}

SshPublicKey decode_public_key(std::string_view line) {
  try {
    return SshPublicKey{kv::keys::parse_public_key_line(line)};
  } catch (const kv::keys::FormatError& e) {
    throw kv::ssh::Error::ssh_key(e.debug());
  }
}

SshPublicKey public_key_of(const SshKeyPair& pair) { return SshPublicKey{pair.key.public_key()}; }

std::vector<std::uint8_t> wire_bytes(const SshPublicKey& key) {
  try {
    return key.key.to_blob();
  } catch (const std::exception&) {
    // Any encoding failure becomes an empty vector rather than a throw, so the bytes and base64
    // getters never fail for this reason.
    return {};
  }
}

std::string wire_base64(const SshPublicKey& key) {
  const auto bytes = wire_bytes(key);
  return bytes.empty() ? std::string() : kv::keys::base64_encode(bytes);
}

std::string algorithm_name(const SshPublicKey& key) { return std::string(key.key.algorithm().name()); }

std::string fingerprint(const SshPublicKey& key) { return key.key.fingerprint(); }

kv::ssh::RsaHash rsa_hash_of(std::int32_t hash_algorithm) {
  switch (hash_algorithm) {
    case 0: return kv::ssh::RsaHash::Sha1;
    case 1: return kv::ssh::RsaHash::Sha256;
    // Any value other than 0 or 1 maps to Sha512, so 2 gives Sha512, and so would an unchecked 7;
    // callers check against HashAlgorithm first.
    default: return kv::ssh::RsaHash::Sha512;
  }
}

}  // namespace kelvane::key
