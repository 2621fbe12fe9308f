/*
 * Guards an agent location's kind and path with one mutex, so JavaScript setters and worker tasks
 * never see a half-updated pair; open_agent_client copies both under the lock, then connects
 * without holding it.
 */
#include "kelvane/agent/agent_connection.hpp"

namespace kelvane::agent {

AgentConnection::AgentConnection(AgentConnection&& other) noexcept {
  // Only the source is locked; the new object is not yet visible to any other thread.
  std::lock_guard lock(other.mutex_);
  kind_ = other.kind_;
  path_ = std::move(other.path_);
}

AgentKind AgentConnection::kind() const {
  std::lock_guard lock(mutex_);
  return kind_;
}

void AgentConnection::set_kind(AgentKind kind) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
}

std::optional<std::string> AgentConnection::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

void AgentConnection::set_path(std::optional<std::string> path) {
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

AgentConnection::Snapshot AgentConnection::snapshot() const {
  std::lock_guard lock(mutex_);
  return {kind_, path_};
}

asio::awaitable<kv::agent::AgentClient> open_agent_client(const AgentConnection& connection) {
  AgentConnection::Snapshot snap = connection.snapshot();
  co_return co_await kv::agent::open_agent_client(snap.kind, std::move(snap.path));
}

}  // namespace kelvane::agent
