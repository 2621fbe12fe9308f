/*
 * Converts the SSH library's authentication outcomes into the SshAuthResult record and runs the
 * none, password and publickey attempts. Each attempt first waits for the client's lock with its
 * turn. It then makes one request through the session handle obtained under that guard and
 * converts the outcome with to_ssh_auth_result. The guard lives until the coroutine returns, so
 * the lock covers the whole exchange with the server.
 */
#include "kelvane/client/client_auth.hpp"

#include <memory>
#include <utility>

namespace kelvane {

std::string_view auth_method_name(kv::ssh::MethodKind kind) { return kv::ssh::method_name(kind); }

// Reserving the input's size means the loop never reallocates, and names come out in the input's
// order with duplicates kept.
std::vector<std::string> auth_method_names(const std::vector<kv::ssh::MethodKind>& kinds) {
  std::vector<std::string> names;
  names.reserve(kinds.size());
  for (const auto kind : kinds) names.emplace_back(auth_method_name(kind));
  return names;
}

// An accepted result drops the remaining methods and partial success, so both read empty and
// false. A refusal listing publickey and password with partial success gives {["publickey",
// "password"], false, true}.
SshAuthResult to_ssh_auth_result(const kv::ssh::AuthResult& result) {
  if (result.success) return SshAuthResult{{}, true, false};
  return SshAuthResult{auth_method_names(result.remaining_methods), false, result.partial_success};
}

asio::awaitable<SshAuthResult> authenticate_none(SshClientValue client, std::string user, SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  const auto outcome = co_await client->handle(guard).authenticate_none(std::move(user));
  co_return to_ssh_auth_result(outcome);
}

asio::awaitable<SshAuthResult> authenticate_password(SshClientValue client, std::string user,
                                                     kv::crypto::SecretBytes password, SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  const auto outcome = co_await client->handle(guard).authenticate_password(std::move(user), std::move(password));
  co_return to_ssh_auth_result(outcome);
}

asio::awaitable<SshAuthResult> authenticate_publickey(SshClientValue client, std::string user,
                                                      const key::SshKeyPair* pair, std::optional<kv::ssh::RsaHash> hash,
                                                      SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  auto& handle = client->handle(guard);
  // The server is asked for its best hash before the key's type is known, so a non-RSA key also
  // waits for it; an explicit hash skips the ask.
  if (!hash) hash = co_await handle.best_supported_rsa_hash();
  // A copy of the pair's key shared with the library, so the caller's pair is never moved from.
  auto key = std::make_shared<const kv::keys::PrivateKey>(pair->key);
  // A non-RSA key goes to the library with no hash, whatever was given or asked.
  if (!key->is_rsa()) hash.reset();
  const auto outcome = co_await handle.authenticate_publickey(std::move(user), std::move(key), hash);
  co_return to_ssh_auth_result(outcome);
}

}  // namespace kelvane
