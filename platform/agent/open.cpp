/*
 * Opens a Unix-socket agent client; a kind other than Unix, or a failed connect, becomes a key
 * error, and an absent path becomes the empty path.
 */
#include "agent/open.hpp"

#include "keys/error.hpp"

namespace kv::agent {

asio::awaitable<AgentClient> open_agent_client(AgentKind kind, std::optional<std::string> path) {
  if (kind != AgentKind::Unix) throw keys::KeyError(keys::KeyError::Kind::AgentFailure);
  auto connected = co_await connect_unix(path.value_or(std::string()));
  if (auto* e = std::get_if<err::IoError>(&connected)) throw keys::KeyError(*e);
  co_return AgentClient(std::move(std::get<UnixSocket>(connected)));
}

}  // namespace kv::agent
