#include "kelvane/frame/runtime_slot.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "kelvane/frame/node_error.hpp"

namespace kelvane {

namespace {
std::atomic<bool> process_exiting{false};
}  // namespace

bool RuntimeSlot::exiting() { return process_exiting.load(std::memory_order_acquire); }

RuntimeSlot& RuntimeSlot::instance() {
  // Never destroyed: the exit handler and late environments may still use it.
  static RuntimeSlot* slot = new RuntimeSlot();
  return *slot;
}

void RuntimeSlot::enter() {
  static std::once_flag exit_handler;
  std::call_once(exit_handler, [] {
    // Our libcrypto is linked in statically, so its exit cleanup is ours to order. Left
    // to itself it registers that cleanup lazily, on first real use, after our handler,
    // and so runs first: workers still closing sessions would then call into a torn-down
    // libcrypto. It is told never to register it; the process frees its memory anyway,
    // and libcrypto stays usable until the last runtime thread has been joined.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    std::atexit(&RuntimeSlot::at_exit);
  });
  std::unique_lock lock(mutex_);
  if (!runtime_) {
    runtime_ = std::make_unique<kv::rt::Runtime>(kv::rt::Runtime::worker_count_from_env());
    ++generation_;
  }
  ++environments_;
}

void RuntimeSlot::leave() {
  std::unique_ptr<kv::rt::Runtime> dropped;
  {
    std::unique_lock lock(mutex_);
    if (environments_ == 0) return;
    if (--environments_ == 0) dropped = std::move(runtime_);
  }
  // Destroyed outside the lock: tasks dropped with it may still start others.
  dropped.reset();
}

void RuntimeSlot::spawn(const std::function<void(const asio::any_io_executor&)>& start) {
  std::shared_lock lock(mutex_);
  if (!runtime_) throw NodeError(Status::GenericFailure, "The asynchronous runtime has not been created");
  start(runtime_->executor());
}

asio::any_io_executor RuntimeSlot::session_executor() {
  std::shared_lock lock(mutex_);
  if (!runtime_) return {};
  return runtime_->executor_for_session();
}

std::uint64_t RuntimeSlot::generation() const {
  std::shared_lock lock(mutex_);
  return generation_;
}

std::uint64_t RuntimeSlot::environments() const {
  std::shared_lock lock(mutex_);
  return environments_;
}

void RuntimeSlot::at_exit() {
  process_exiting.store(true, std::memory_order_release);
  auto& slot = instance();
  std::unique_ptr<kv::rt::Runtime> dropped;
  {
    std::unique_lock lock(slot.mutex_);
    dropped = std::move(slot.runtime_);
  }
  if (!dropped) return;
  if (dropped->running_in_this_thread()) {
    // exit() from one of our own workers: it cannot join itself, so only stop the rest.
    dropped->stop();
    (void)dropped.release();
    return;
  }
  dropped.reset();
}

}  // namespace kelvane
