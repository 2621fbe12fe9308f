// The native values of SshKeyPair and SshPublicKey, and the Node-free work of the key
// members: decoding with the key library, and the output forms JavaScript receives.
// Failures are the SSH library's Error (AddonError Ssh to JavaScript): Keys(<key error>)
// or SshKey(<key-format error>).
// Thread-agnostic: values are immutable once made and may be read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/private_key.hpp"
#include "keys/public_key.hpp"
#include "ssh/auth.hpp"

namespace kelvane::key {

// One decoded private key with its comment.
struct SshKeyPair {
  kv::keys::PrivateKey key;
};

// One public key (key data and comment); every instance owns its own copy.
struct SshPublicKey {
  kv::keys::PublicKey key;
};

// parseKey's decoding: throws the SSH library's Error "Keys(<key error>)".
SshKeyPair decode_key_pair(std::string_view text, std::optional<std::string_view> passphrase);
// parsePublicKey's decoding: throws the SSH library's Error "SshKey(<key-format error>)".
SshPublicKey decode_public_key(std::string_view line);

// SshKeyPair.publicKey: a copy of the public key data and of the comment.
SshPublicKey public_key_of(const SshKeyPair& pair);

// The output forms: wire encoding (empty when it cannot be produced), its base64 (empty
// likewise), the algorithm name, and "SHA256:" with the unpadded base64 digest.
std::vector<std::uint8_t> wire_bytes(const SshPublicKey& key);
std::string wire_base64(const SshPublicKey& key);
std::string algorithm_name(const SshPublicKey& key);
std::string fingerprint(const SshPublicKey& key);

// HashAlgorithm's value (Sha1 0, Sha256 1, Sha512 2, already checked) as the RSA hash.
kv::ssh::RsaHash rsa_hash_of(std::int32_t hash_algorithm);

}  // namespace kelvane::key
