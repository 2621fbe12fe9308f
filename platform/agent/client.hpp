// The SSH agent client over a connected Unix-domain stream socket: lists the agent's
// identities and has it sign. One request is in flight at a time; concurrent callers
// wait their turn. A client whose exchange failed half-way closes its socket, so later
// requests fail cleanly instead of reading a stale answer.
// Use from runtime tasks; the client may move between tasks and threads.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "agent/identity.hpp"
#include "agent/protocol.hpp"
#include "agent/unix_socket.hpp"

namespace kv::agent {

class AgentClient {
 public:
  // Takes a connected socket; no bytes have been exchanged yet.
  explicit AgentClient(UnixSocket socket);
  // An empty client, as one whose socket was taken out: every request fails with IO.
  AgentClient();
  AgentClient(AgentClient&&) noexcept;
  AgentClient& operator=(AgentClient&&) noexcept;
  ~AgentClient();

  // SSH_AGENTC_REQUEST_IDENTITIES. The identities in the agent's order; an answer of
  // another type gives none. Throws keys::KeyError: IO(<I/O error>) when the socket
  // fails or the agent ends the stream mid-answer, SshEncoding(...) or SshKey(...) for an
  // answer that cannot be read (a length over kMaxMessageLength among them).
  asio::awaitable<std::vector<Identity>> request_identities();

  // SSH_AGENTC_SIGN_REQUEST for the key named by key_blob, with the flags of
  // sign_flags_for(). The signature blob (string algorithm, string signature). Throws
  // keys::KeyError: AgentFailure when the agent refuses, AgentProtocolError for an answer
  // of another type, IO(...) and SshEncoding(...) as above.
  asio::awaitable<std::vector<std::uint8_t>> sign(std::span<const std::uint8_t> key_blob,
                                                  std::span<const std::uint8_t> data, std::uint32_t flags);

  // The socket itself, for a raw byte pipe to the agent. The client is empty after.
  UnixSocket into_socket() &&;

 private:
  struct State;
  asio::awaitable<Message> exchange(std::vector<std::uint8_t> request);
  std::unique_ptr<State> state_;
};

}  // namespace kv::agent
