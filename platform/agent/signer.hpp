// The agent as the SSH library's external signer, for "publickey" authentication with
// keys that only the agent holds. The library names the signature algorithm; an RSA
// SHA-2 name becomes the matching sign-request flag, anything else none (plain
// "ssh-rsa" for an RSA key, the key's own algorithm otherwise).
//
//   auto client = co_await kv::agent::open_agent_client(kind, path);
//   kv::agent::AgentSigner signer(client);
//   for (const auto& id : co_await client.request_identities())
//     co_await handle.authenticate_publickey_with(user, id.blob(), hash, signer);
//
// Called from the task that runs the authentication.
#pragma once

#include "agent/client.hpp"
#include "ssh/auth.hpp"

namespace kv::agent {

class AgentSigner final : public ssh::Signer {
 public:
  // The client must outlive the signer.
  explicit AgentSigner(AgentClient& client) : client_(client) {}

  // The agent's signature blob, whose algorithm must be the one asked for. Throws
  // ssh::AgentAuthError of case Key around the key error: Key(AgentFailure) when the
  // agent refuses, Key(AgentProtocolError) for an answer of another type,
  // Key(UnknownSignatureType { sig_type: "<name>" }) for a signature of another
  // algorithm (an "ssh-rsa" one for an rsa-sha2-256 request), Key(IO(...)) when the
  // socket fails, Key(SshEncoding(...)) for a blob that cannot be read.
  asio::awaitable<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> public_blob,
                                                  std::string_view signature_algorithm,
                                                  std::span<const std::uint8_t> data) override;

 private:
  AgentClient& client_;
};

}  // namespace kv::agent
