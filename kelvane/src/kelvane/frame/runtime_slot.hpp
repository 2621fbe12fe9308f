// The process-wide runtime slot: at most one kv::rt::Runtime, shared by every
// JavaScript environment that loaded the addon. The first environment creates it, the
// last one to end drops it, and a later environment creates a new one. At process exit
// (where Node runs no environment cleanup) an exit handler stops and joins its threads
// before the libraries they use are torn down; libcrypto (linked in statically) is set
// up to run no exit cleanup of its own, so no order of exit handlers can pull it from
// under a worker.
//
// enter()/leave() run on a JavaScript thread (module init and the environment cleanup
// hook); spawn() on a JavaScript thread when a call starts; all are thread-safe.
#pragma once

#include <asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>

#include "runtime/runtime.hpp"

namespace kelvane {

class RuntimeSlot {
 public:
  static RuntimeSlot& instance();

  // Counts an environment in, creating the runtime when the slot is empty. Throws
  // std::runtime_error when the runtime cannot be created (for example a bad
  // KELVANE_WORKER_THREADS).
  void enter();
  // Counts an environment out; the last one drops the runtime.
  void leave();

  // Runs `start` with the runtime's executor under the slot's read lock, so the
  // runtime cannot be dropped meanwhile. Throws NodeError (GenericFailure) when no
  // runtime exists.
  void spawn(const std::function<void(const asio::any_io_executor&)>& start);
  // The executor a new session is to live on (Runtime::executor_for_session), or an
  // empty one when no runtime exists. Any thread.
  asio::any_io_executor session_executor();

  // Runtimes created so far, environments counted in now. For tests.
  std::uint64_t generation() const;
  std::uint64_t environments() const;

  // Whether the process is exiting (the exit handler has run): JavaScript must not be
  // touched any more from native code.
  static bool exiting();

 private:
  RuntimeSlot() = default;
  static void at_exit();

  mutable std::shared_mutex mutex_;
  std::unique_ptr<kv::rt::Runtime> runtime_;
  std::uint64_t environments_ = 0;
  std::uint64_t generation_ = 0;
};

}  // namespace kelvane
