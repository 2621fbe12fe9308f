#include "kelvane/client/client_agent_auth.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "agent/identity.hpp"
#include "agent/signer.hpp"
#include "log/log.hpp"
#include "ssh/error.hpp"

namespace kelvane {

namespace {

// The agent as the session's signer, until the session ends: then the signing request
// is given up (its socket closes) as the authentication request that would follow could
// not be sent.
class SignerWhileSessionLasts final : public kv::ssh::Signer {
 public:
  SignerWhileSessionLasts(SshClient& client, kv::ssh::Signer& agent) : client_(client), agent_(agent) {}
  asio::awaitable<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> public_blob,
                                                  std::string_view signature_algorithm,
                                                  std::span<const std::uint8_t> data) override {
    co_return co_await client_.unless_session_ends(agent_.sign(public_blob, signature_algorithm, data),
                                                   std::make_exception_ptr(kv::ssh::AgentAuthError::send()));
  }

 private:
  SshClient& client_;
  kv::ssh::Signer& agent_;
};

}  // namespace

asio::awaitable<SshAuthResult> authenticate_agent(SshClientValue client, std::string user,
                                                  const agent::AgentConnection* connection,
                                                  const key::SshPublicKey* public_key, SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  auto& handle = client->handle(guard);
  auto agent_client = co_await agent::open_agent_client(*connection);

  std::vector<kv::agent::Identity> identities;
  if (public_key) {
    KV_LOG(kv::log::Level::Debug, "kelvane", "Trying specified key " + public_key->key.debug());
    identities.push_back(kv::agent::Identity::from_public_key(public_key->key, public_key->key.comment()));
  } else {
    // The session's end stops the wait: asking the session would find it ended.
    identities = co_await client->unless_session_ends(agent_client.request_identities(),
                                                      std::make_exception_ptr(kv::ssh::Error::send_error()));
  }

  kv::ssh::AuthResult result = kv::ssh::AuthResult::refused();
  // The agent signs RSA keys with SHA-2 only when asked to; "ssh-rsa" otherwise.
  std::optional<kv::ssh::RsaHash> hash = co_await handle.best_supported_rsa_hash();
  if (*hash == kv::ssh::RsaHash::Sha1) hash.reset();

  kv::agent::AgentSigner agent_signer(agent_client);
  SignerWhileSessionLasts signer(*client, agent_signer);
  for (const auto& identity : identities) {
    KV_LOG(kv::log::Level::Debug, "kelvane", "Trying key " + identity.debug());
    auto outcome = co_await handle.authenticate_publickey_with(user, identity.blob(), hash, signer);
    if (outcome.success) {
      result = kv::ssh::AuthResult::accepted();
      break;
    }
    result = std::move(outcome);
  }
  co_return to_ssh_auth_result(result);
}

}  // namespace kelvane
