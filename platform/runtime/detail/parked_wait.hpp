// The parked part of a sync primitive's wait, the same in all of them: after the
// primitive's fast path (checked with its mutex held) found nothing and registered a
// parker (queued it, or set it as the receiver), the coroutine parks until a wake-up
// brings what it waits for, and on every way out (done, cancelled, or the parked task
// destroyed with the runtime) the parker is unregistered with the mutex held.
//
//   std::optional<Parker> parker;
//   { lock; fast path: co_return ...; parker.emplace(ex); register &*parker; }
//   ParkedWait wait(m, *parker, [&](Parker& p, bool done) { unregister p });
//   co_await wait.until([&](Parker& p) { return <outcome taken>; });
//
// Construct the ParkedWait right after registering, with nothing in between that can
// throw, so that no way out leaves the parker registered.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <mutex>
#include <system_error>
#include <utility>

#include "runtime/detail/parker.hpp"

namespace kv::rt::detail {

template <typename Leave>
class ParkedWait {
 public:
  // `leave(parker, done)` runs with `owner` held when the wait ends; `done` tells
  // whether until() got its outcome, parker.woken() whether a wake-up reached it.
  ParkedWait(std::mutex& owner, Parker& parker, Leave leave) noexcept
      : owner_(owner), parker_(parker), leave_(std::move(leave)) {}
  ParkedWait(const ParkedWait&) = delete;
  ParkedWait& operator=(const ParkedWait&) = delete;
  ~ParkedWait() {
    std::lock_guard lock(owner_);
    leave_(parker_, done_);
  }

  // Parks until `take(parker)`, called with `owner` held after each wake-up, returns
  // true (it has taken its outcome; a false return re-arms the parker if need be).
  // A cancelled wait throws asio::error::operation_aborted and takes nothing.
  template <typename Take>
  asio::awaitable<void> until(Take take) {
    for (;;) {
      co_await parker_.wait(owner_);
      if (co_await cancellation_requested()) throw std::system_error(asio::error::operation_aborted);
      std::lock_guard lock(owner_);
      if (take(parker_)) {
        done_ = true;
        co_return;
      }
    }
  }

 private:
  std::mutex& owner_;
  Parker& parker_;
  Leave leave_;
  bool done_ = false;
};

}  // namespace kv::rt::detail
