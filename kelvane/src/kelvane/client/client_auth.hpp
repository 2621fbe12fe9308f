// The authentication result JavaScript sees (SshAuthResult) and the bodies of
// SshClient.authenticateNone, authenticatePassword and authenticatePublickey. Each body
// follows the client's lock rule (client.hpp). A refusal, and a session that ends while
// a request waits, resolve with success false; the SSH library's failures are AddonError
// Ssh ("SendError" once the session has ended).
// Bodies run on runtime tasks; the conversions are thread-agnostic.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secret_bytes.hpp"
#include "kelvane/key/key_values.hpp"
#include "kelvane/client/client.hpp"
#include "ssh/auth.hpp"

namespace kelvane {

// SshAuthResult's native value: a plain record, unlinked from the session.
struct SshAuthResult {
  std::vector<std::string> remaining_methods;
  bool success = false;
  bool partial_success = false;
};

// "none", "password", "publickey", "hostbased", "keyboard-interactive", "gssapi-with-mic".
std::string_view auth_method_name(kv::ssh::MethodKind kind);
std::vector<std::string> auth_method_names(const std::vector<kv::ssh::MethodKind>& kinds);

// Accepted: success alone. Refused: the methods that may continue, by name, in the
// library's order, and the partial-success flag.
SshAuthResult to_ssh_auth_result(const kv::ssh::AuthResult& result);

asio::awaitable<SshAuthResult> authenticate_none(SshClientValue client, std::string user, SshClient::Turn turn = {});

// The password stays in wiped storage all the way into the library.
asio::awaitable<SshAuthResult> authenticate_password(SshClientValue client, std::string user,
                                                     kv::crypto::SecretBytes password, SshClient::Turn turn = {});

// Signs with a copy of the pair's key, taken under the lock (the pair itself is neither
// changed nor consumed, and must stay alive until the body ends). For an RSA key the
// hash is `hash`, or when absent the server's best one (the library waits up to a
// second for the server's signature algorithms); other key types ignore it. The best
// hash is asked whatever the key's type, before the key is looked at.
asio::awaitable<SshAuthResult> authenticate_publickey(SshClientValue client, std::string user,
                                                      const key::SshKeyPair* pair, std::optional<kv::ssh::RsaHash> hash,
                                                      SshClient::Turn turn = {});

}  // namespace kelvane
