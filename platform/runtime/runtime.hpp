// The process runtime: one asio::io_context run by N worker threads, plus a small
// pool of threads for blocking work (name lookup, reaping). Tasks are asio::awaitable
// coroutines started with asio::co_spawn on executor().
//
// Destroying a Runtime stops it: the workers finish their current handler and are
// joined, then every task still parked in the runtime (an I/O wait, a timer, a wait in
// one of the primitives of sync.hpp) is destroyed without completing.
// Construct and destroy on any thread that is not one of its own workers.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::rt {

class BlockingPool;

class Runtime {
 public:
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::any_io_executor executor();
  asio::io_context& context() { return *context_; }
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Worker count from the process: the positive integer in KELVANE_WORKER_THREADS,
  // else the CPUs available to the process. A set but invalid value throws
  // std::runtime_error with the reason.
  static unsigned worker_count_from_env();

 private:
  std::unique_ptr<asio::io_context> context_;
  std::vector<std::thread> threads_;
};

}  // namespace kv::rt
