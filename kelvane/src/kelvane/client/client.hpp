// SshClient's native value: the SSH library's session handle behind an asynchronous
// mutex with one permit. Every SshClient method locks it before it hands anything to the
// library and holds it through the whole exchange (request, answer, conversion of the
// result), so calls on one client run one at a time; server events and open channels
// never take it. Each JavaScript call takes its place in line (a turn) when it is
// made, on the JavaScript thread, so the calls run in the order JavaScript made them.
// Shared: the JavaScript object holds it, and every running method holds it too.
//
//   auto guard = co_await client->lock(std::move(turn));   // turn: taken when the call was made
//   auto outcome = co_await client->handle(guard).authenticate_none(user);
//   ... build the result ...   // guard released when the body returns
//
// disconnect() alone takes no place in line: it ends the session at once, whatever call
// holds the lock, and a call that waits on a peer then settles as it does when a session
// ends. The session fails what waits on it; a wait on another peer (the agent) is
// stopped by the end of the session, whatever ends it (unless_session_ends), and the
// call then closes the agent's socket.
//
// When the JavaScript environment that connected it ends, the session is disconnected
// (end_with_environment), so that a session that only that environment could reach
// does not outlive it.
// Runs on runtime tasks; take_turn() and end_with_environment() on the JavaScript thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <exception>
#include <memory>
#include <optional>

#include "kelvane/frame/environment_end.hpp"
#include "runtime/mutex.hpp"
#include "ssh/handle.hpp"

namespace kelvane {

class SshClient final : public EndsWithEnvironment, public std::enable_shared_from_this<SshClient> {
 public:
  using Turn = kv::rt::AsyncMutex::Turn;

  explicit SshClient(kv::ssh::Handle handle) : handle_(std::move(handle)), executor_(handle_.executor()) {}
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  // A place in line for one call, taken when the call is made.
  Turn take_turn() { return mutex_.take_turn(); }
  // The permit, at `turn`'s place in line (a turn of this client), or at the end of
  // the line without one.
  asio::awaitable<kv::rt::AsyncMutex::Guard> lock(Turn turn = {}) { return mutex_.lock(std::move(turn)); }
  // The handle, for the holder of the lock.
  kv::ssh::Handle& handle(const kv::rt::AsyncMutex::Guard&) { return handle_; }
  // The session's executor, where the calls' bodies start (any thread).
  const asio::any_io_executor& executor() const { return executor_; }

  // Ends the session now, without the lock (a call may hold it for as long as a silent
  // peer wants): the session sends DISCONNECT (reason 11, by application) where it can
  // and ends, failing every request that waits on it, and a wait on the agent stops.
  // Throws the handle's Error SendError once the session has ended. Runtime task.
  asio::awaitable<void> disconnect();

  // `op`, unless the session ends before it does (disconnect(), the server, a failure):
  // then `op` is stopped (what it waits on is cancelled) and `stopped` is thrown instead.
  // For a call's waits on a peer other than the session (the agent), which would
  // otherwise hold the lock after the session has gone. Runtime task.
  template <typename T>
  asio::awaitable<T> unless_session_ends(asio::awaitable<T> op, std::exception_ptr stopped);

  // Queues a disconnect on the runtime (see disconnect()).
  void end_with_environment() noexcept override;

 private:
  kv::rt::AsyncMutex mutex_;
  kv::ssh::Handle handle_;
  const asio::any_io_executor executor_;
};

template <typename T>
asio::awaitable<T> SshClient::unless_session_ends(asio::awaitable<T> op, std::exception_ptr stopped) {
  using namespace asio::experimental::awaitable_operators;
  // The outcome as a value: a failed branch would leave `||` waiting for the other.
  struct Settled {
    std::optional<T> value;
    std::exception_ptr failure;
  };
  auto settle = [](asio::awaitable<T> o) -> asio::awaitable<Settled> {
    Settled s;
    try {
      s.value.emplace(co_await std::move(o));
    } catch (...) {
      s.failure = std::current_exception();
    }
    co_return s;
  };
  if (!handle_.is_closed()) {
    auto outcome = co_await (settle(std::move(op)) || handle_.until_ended());
    if (outcome.index() == 0) {
      auto& settled = std::get<0>(outcome);
      if (settled.failure) std::rethrow_exception(settled.failure);
      co_return std::move(*settled.value);
    }
  }
  std::rethrow_exception(stopped);
}

// The native value of a JavaScript SshClient.
using SshClientValue = std::shared_ptr<SshClient>;

inline SshClientValue make_ssh_client(kv::ssh::Handle handle) { return std::make_shared<SshClient>(std::move(handle)); }

}  // namespace kelvane
