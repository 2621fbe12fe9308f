// The body of SshClient.authenticateAgent: "publickey" authentication with keys an SSH
// agent holds, each signature made by the agent. Under the client's lock (client.hpp):
// opens the agent, tries the one key given or every identity the agent lists, in order,
// and stops at the first the server accepts. Without an accepted key it resolves with
// the last refusal (or a refusal with no methods). Debug records (target "kelvane"):
// "Trying specified key <key>" and "Trying key <identity>".
//
// Failures: AddonError SshKeys (the agent cannot be opened or its identities answer
// cannot be read), Ssh (the server's best RSA hash cannot be asked), AgentAuthError
// (the agent cannot sign, or the session has ended: Send(SendError)). The end of the
// session while the agent is asked (disconnect(), the server, a failure) stops the wait
// and closes the agent's socket: "SendError" for the identities, "Send(SendError)" for a
// signature.
// Runs on a runtime task. `connection` (and `public_key`, when given) must stay alive
// until the body ends; they are read under the lock.
#pragma once

#include <asio/awaitable.hpp>
#include <string>

#include "kelvane/agent/agent_connection.hpp"
#include "kelvane/key/key_values.hpp"
#include "kelvane/client/client.hpp"
#include "kelvane/client/client_auth.hpp"

namespace kelvane {

asio::awaitable<SshAuthResult> authenticate_agent(SshClientValue client, std::string user,
                                                  const agent::AgentConnection* connection,
                                                  const key::SshPublicKey* public_key, SshClient::Turn turn = {});

}  // namespace kelvane
