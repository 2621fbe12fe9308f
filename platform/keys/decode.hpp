// The two text decoders: private-key files and OpenSSH public-key lines.
// Thread-agnostic pure functions.
#pragma once

#include <optional>
#include <string_view>

#include "keys/private_key.hpp"
#include "keys/public_key.hpp"

namespace kv::keys {

// A private-key text: a PuTTY key file (versions 2 and 3; encryption "none" or
// "aes256-cbc"), or PEM armour selecting the OpenSSH private-key format, PKCS#1 RSA
// (optionally with the legacy DEK-Info AES-128-CBC encryption), encrypted or plain PKCS#8,
// or SEC1 EC. The passphrase is used only by encrypted keys. Throws KeyError:
// CouldNotReadKey when no format is recognised, KeyIsEncrypted for an encrypted key
// without a passphrase, Decode(...) for a body that is not base64, SshKey(...) for
// OpenSSH and PuTTY format failures (SshKey(Crypto) for a wrong passphrase), and
// UnsupportedKeyType for DSA and security-key private keys, which cannot sign here.
PrivateKey decode_secret_key(std::string_view text, std::optional<std::string_view> passphrase);

// One OpenSSH public-key line "<algorithm> <base64 blob>[ <comment>]" (trailing white
// space ignored). Throws FormatError: Encoding(CharacterEncoding) for a character outside
// letters, digits and "+-./=@" in the first two fields, Encoding(Length) for an empty
// field, Encoding(Base64(..)) for a bad blob, Encoding(TrailingData { remaining }) for
// bytes after the key, AlgorithmUnknown when the blob's algorithm is not the first field.
PublicKey parse_public_key_line(std::string_view line);

}  // namespace kv::keys
