// The process runtime: N single-threaded executors (one asio::io_context with
// concurrency hint 1 and one thread each), plus one shared pool of threads for blocking
// work (name lookup, reaping). Tasks are asio::awaitable coroutines started with
// asio::co_spawn on an executor.
//
// executor() hands out the executors round-robin, for work with no affinity (a new
// socket, a new child). Work that belongs to something already running (a session and
// everything of it) stays on that thing's executor: there, hand-offs are plain calls or
// same-thread posts.
//
// Destroying a Runtime stops it: every worker finishes its current handler and is
// joined, the blocking pool drops the jobs it has not started and joins its threads,
// then every task still parked in the runtime (an I/O wait, a timer, a wait in one of
// the primitives) is destroyed without completing.
// at_turn_end() defers work to the end of the calling worker's current turn (the
// handler it runs now): for "tell another thread once, after this burst" (one wake-up
// of the JavaScript thread for all the events of a reader pass, say).
// Construct and destroy on any thread that is not one of its own workers.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kv::rt {

class BlockingPool;

// Whether the calling thread runs `ex` (an io_context's executor, or a strand of one)
// right now. Any thread.
bool running_in_this_thread(const asio::any_io_executor& ex);

// On a runtime worker: queues `fn` to run on this worker once the handler it runs now has
// returned, and returns true. Every call made in one turn shares one post, and the
// functions run in the order they were queued. A runtime destroyed before then drops
// them unrun. Elsewhere (a thread of no runtime): returns false and does nothing.
bool at_turn_end(std::function<void()> fn);

// On a runtime worker: runs `fn` on this worker once `delay` has passed, and returns
// true. A runtime destroyed before then destroys `fn` unrun. Elsewhere: returns false and
// does nothing.
bool after(std::chrono::steady_clock::duration delay, std::function<void()> fn);

class Runtime {
 public:
  explicit Runtime(unsigned workers);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The next executor, round-robin. Any thread.
  asio::any_io_executor executor();
  // The next executor for a long-lived thing that will be pinned to it (a session),
  // round-robin on a count of its own, so that how many calls came in between does
  // not decide where sessions go. Any thread.
  asio::any_io_executor executor_for_session();
  // The executor of worker `i` (i < workers()).
  asio::any_io_executor executor(unsigned i);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Whether the calling thread is one of this runtime's workers.
  bool running_in_this_thread() const;
  // Stops every worker's context (they return from their current handler); the
  // destructor still joins them.
  void stop();

  // Worker count from the process: the positive integer in KELVANE_WORKER_THREADS,
  // else the CPUs available to the process. A set but invalid value throws
  // std::runtime_error with the reason.
  static unsigned worker_count_from_env();

 private:
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::shared_ptr<BlockingPool> pool_;
  std::vector<std::thread> threads_;
  std::atomic<unsigned> next_{0};
  std::atomic<unsigned> next_session_{0};
};

}  // namespace kv::rt
