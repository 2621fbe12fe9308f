// SshClient's native value: the SSH library's session handle behind an asynchronous
// mutex with one permit. Every SshClient method locks it before it hands anything to the
// library and holds it through the whole exchange (request, answer, conversion of the
// result), so calls on one client run one at a time; server events and open channels
// never take it. Each JavaScript call takes its place in line (a ticket) when it is
// made, on the JavaScript thread, so the calls run in the order JavaScript made them.
// Shared: the JavaScript object holds it, and every running method holds it too.
//
//   auto guard = co_await client->lock(std::move(turn));   // turn: the call's ticket
//   auto outcome = co_await client->handle(guard).authenticate_none(user);
//   ... build the result ...   // guard released when the body returns
//
// When the JavaScript environment that connected it ends, the session is disconnected
// (end_with_environment), so that a session that only that environment could reach
// does not outlive it.
// Runs on runtime tasks; ticket() and end_with_environment() on the JavaScript thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <memory>

#include "kelvane/frame/environment_end.hpp"
#include "runtime/mutex.hpp"
#include "ssh/handle.hpp"

namespace kelvane {

class SshClient final : public EndsWithEnvironment, public std::enable_shared_from_this<SshClient> {
 public:
  using Ticket = kv::rt::AsyncMutex::Ticket;

  explicit SshClient(kv::ssh::Handle handle) : handle_(std::move(handle)), executor_(handle_.executor()) {}
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // A place in line for one call, taken when the call is made.
  Ticket ticket() { return mutex_.ticket(); }
  // The permit, at `turn`'s place in line (a ticket of this client), or at the end of
  // the line without one.
  asio::awaitable<kv::rt::AsyncMutex::Guard> lock(Ticket turn = {}) { return mutex_.lock(std::move(turn)); }
  // The handle, for the holder of the lock.
  kv::ssh::Handle& handle(const kv::rt::AsyncMutex::Guard&) { return handle_; }
  // The session's executor, where the calls' bodies start (any thread).
  const asio::any_io_executor& executor() const { return executor_; }

  // Queues a disconnect on the runtime, without the lock: a call may hold it for as long
  // as the server wants (a write on a shut window), and the handle's disconnect only
  // queues a command.
  void end_with_environment() noexcept override;

 private:
  kv::rt::AsyncMutex mutex_;
  kv::ssh::Handle handle_;
  const asio::any_io_executor executor_;
};

// The native value of a JavaScript SshClient.
using SshClientValue = std::shared_ptr<SshClient>;

inline SshClientValue make_ssh_client(kv::ssh::Handle handle) { return std::make_shared<SshClient>(std::move(handle)); }

}  // namespace kelvane
