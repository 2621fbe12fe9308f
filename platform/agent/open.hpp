// Opening an agent client from where the agent is: its kind and an optional path.
// Only agents on a Unix-domain socket are served.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "agent/client.hpp"

namespace kv::agent {

// The kinds of agent location, with the numbers JavaScript uses for them.
enum class AgentKind : std::uint8_t { Pageant = 0, Pipe = 1, Unix = 2 };

// Connects to the agent; no bytes are exchanged. An absent path is the empty path.
// Throws keys::KeyError: AgentFailure for Pageant and Pipe (no socket is touched);
// IO(<I/O error>) when the path is refused (a NUL byte, 104 bytes or more: the Error
// form of kind InvalidInput) or the system fails to connect (the Os form).
// Runs on a runtime task.
asio::awaitable<AgentClient> open_agent_client(AgentKind kind, std::optional<std::string> path);

}  // namespace kv::agent
