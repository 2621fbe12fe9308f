/*
 * Authenticates an SshClient with keys from an SSH agent and holds the client's lock for the whole
 * exchange. It opens an agent client over the given connection and takes either the one given
 * public key or every identity the agent lists. It then offers each key to the server, with the
 * agent as signer, until one is accepted.
 */
#include "kelvane/lib/client_agent_auth.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "agent/identity.hpp"
#include "agent/signer.hpp"
#include "log/log.hpp"

namespace kelvane {

asio::awaitable<SshAuthResult> authenticate_agent(SshClientValue client, std::string user,
                                                  const agent::AgentConnection* connection,
                                                  const key::SshPublicKey* public_key, SshClient::Ticket turn) {
  auto guard = co_await client->lock(std::move(turn));
  auto& handle = client->handle(guard);
  auto agent_client = co_await agent::open_agent_client(*connection);

  std::vector<kv::agent::Identity> identities;
  if (public_key) {
    KV_LOG(kv::log::Level::Debug, "kelvane", "Trying specified key " + public_key->key.debug());
    identities.push_back(kv::agent::Identity::from_public_key(public_key->key, public_key->key.comment()));
  } else {
    // When the agent lists no identities, the loop below never runs and the result stays refused.
    identities = co_await agent_client.request_identities();
  }

  kv::ssh::AuthResult result = kv::ssh::AuthResult::refused();
  // The agent signs RSA keys with SHA-2 only when asked to; "ssh-rsa" otherwise.
  std::optional<kv::ssh::RsaHash> hash = co_await handle.best_supported_rsa_hash();
  if (*hash == kv::ssh::RsaHash::Sha1) hash.reset();

  kv::agent::AgentSigner signer(agent_client);
  for (const auto& identity : identities) {
    KV_LOG(kv::log::Level::Debug, "kelvane", "Trying key " + identity.debug());
    auto outcome = co_await handle.authenticate_publickey_with(user, identity.blob(), hash, signer);
    if (outcome.success) {
      result = kv::ssh::AuthResult::accepted();
      break;
    }
    // Keeps the latest refusal, so the returned result is the server's answer to the last key
    // tried.
    result = std::move(outcome);
  }
  // Converted under the lock, before the guard is released as the coroutine ends.
  co_return to_ssh_auth_result(result);
}

}  // namespace kelvane
