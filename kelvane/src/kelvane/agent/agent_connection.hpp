// AgentConnection: where an agent is, as JavaScript describes it: a kind and an optional
// path, with no check tying them together. It holds no socket; every connectAgent and
// authenticateAgent call opens a new one from it through open_agent_client.
//
// For SshClient.authenticateAgent:
//   auto client = co_await kelvane::agent::open_agent_client(connection);  // KeyError
//   auto identities = co_await client.request_identities();                // kv::keys::KeyError
//   kv::agent::AgentSigner signer(client);      // the SSH library's external signer
//   ... handle.authenticate_publickey_with(user, identity.blob(), hash, signer) ...
// and "Trying key " + identity.debug() for the log (kv::agent::Identity).
#pragma once

#include <asio/awaitable.hpp>
#include <mutex>
#include <optional>
#include <string>

#include "agent/client.hpp"
#include "agent/open.hpp"

namespace kelvane::agent {

using AgentKind = kv::agent::AgentKind;

class AgentConnection {
 public:
  struct Snapshot {
    AgentKind kind;
    std::optional<std::string> path;
  };

  AgentConnection(AgentKind kind, std::optional<std::string> path) : kind_(kind), path_(std::move(path)) {}
  AgentConnection(AgentConnection&& other) noexcept;
  AgentConnection& operator=(AgentConnection&&) = delete;

  // JavaScript thread: the getters and setters.
  AgentKind kind() const;
  void set_kind(AgentKind kind);
  std::optional<std::string> path() const;
  void set_path(std::optional<std::string> path);

  // Any thread: kind and path as they are now, taken together, safe against a setter
  // running at the same time on the JavaScript thread.
  Snapshot snapshot() const;

 private:
  mutable std::mutex mutex_;
  AgentKind kind_;
  std::optional<std::string> path_;
};

// Takes the connection's kind and path once, then connects to the agent: an agent
// client over a freshly connected socket, no bytes exchanged. Fails with the key
// library's KeyError (AddonError SshKeys to JavaScript): AgentFailure for the Pageant and Pipe kinds (no socket
// is touched), IO(<I/O error>) when the path is refused or the connect fails.
// Runs on a runtime task; the connection must stay alive until the snapshot is taken
// (the caller's held reference keeps it alive for the whole call).
asio::awaitable<kv::agent::AgentClient> open_agent_client(const AgentConnection& connection);

}  // namespace kelvane::agent
