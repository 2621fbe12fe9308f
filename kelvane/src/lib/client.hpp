// SshClient's native value: the SSH library's session handle behind an asynchronous
// mutex with one permit. Every SshClient method locks it before it hands anything to the
// library and holds it through the whole exchange (request, answer, conversion of the
// result), so calls on one client run one at a time in the order they reach the lock;
// server events and open channels never take it. Shared: the JavaScript object holds
// it, and every running method holds it too.
//
//   auto guard = co_await client->lock();
//   auto outcome = co_await client->handle(guard).authenticate_none(user);
//   ... build the result ...   // guard released when the body returns
// Runs on runtime tasks.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "runtime/mutex.hpp"
#include "ssh/handle.hpp"

namespace kelvane {

class SshClient {
 public:
  explicit SshClient(kv::ssh::Handle handle) : handle_(std::move(handle)) {}
  SshClient(const SshClient&) = delete;
  SshClient& operator=(const SshClient&) = delete;

  asio::awaitable<kv::rt::AsyncMutex::Guard> lock() { return mutex_.lock(); }
  // The handle, for the holder of the lock.
  kv::ssh::Handle& handle(const kv::rt::AsyncMutex::Guard&) { return handle_; }

 private:
  kv::rt::AsyncMutex mutex_;
  kv::ssh::Handle handle_;
};

// The native value of a JavaScript SshClient.
using SshClientValue = std::shared_ptr<SshClient>;

inline SshClientValue make_ssh_client(kv::ssh::Handle handle) { return std::make_shared<SshClient>(std::move(handle)); }

}  // namespace kelvane
