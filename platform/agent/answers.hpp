// Reading the agent's answers to our two requests. Every length inside an answer is
// checked against what is left of it before use.
// Thread-agnostic: pure functions that throw keys::KeyError.
#pragma once

#include <cstdint>
#include <vector>

#include "agent/identity.hpp"
#include "agent/protocol.hpp"

namespace kv::agent {

// The identities of an SSH_AGENT_IDENTITIES_ANSWER, in the agent's order. An answer of
// any other type (the agent's failure answer, for one) lists nothing. A malformed list
// throws SshEncoding(<encoding error>); a key the key library refuses throws its error.
std::vector<Identity> parse_identities_answer(const Message& answer);

// The signature blob of an SSH_AGENT_SIGN_RESPONSE. The agent's failure answer throws
// AgentFailure, any other type AgentProtocolError; a malformed response SshEncoding(...).
std::vector<std::uint8_t> parse_sign_response(const Message& answer);

}  // namespace kv::agent
