// A parked coroutine of one of the sync primitives. The parker lives in the waiting
// coroutine's frame and waits on a timer of the runtime that never expires on its own,
// so a wait that is still pending when the runtime stops is destroyed with the
// runtime's other pending work. wake() and the start of the wait are serialised by
// the owning primitive's mutex, so a wake-up that comes first is never lost.
//
// A wait that is cancelled (for example the loser of `a || b`) takes nothing and
// throws asio::error::operation_aborted. Race waits with || only on a strand: there the
// loser's resumption and the winner's cancellation are serialised, so the loser can
// never have taken its value already. Put at most one consuming wait (recv, lock) in
// such a race, as its first operand: an operand that completes at once during the
// launch cancels the others before they can see it, and a second consuming operand
// could then take a value that is thrown away with its result.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <mutex>

namespace kv::rt::detail {

class Parker {
 public:
  explicit Parker(const asio::any_io_executor& ex) : timer_(ex, asio::steady_timer::time_point::max()) {}
  Parker(const Parker&) = delete;
  Parker& operator=(const Parker&) = delete;

  // Call with the owner's mutex held.
  void wake() {
    woken_ = true;
    timer_.cancel();
  }
  bool woken() const { return woken_; }
  void reset() { woken_ = false; }

  // Suspends until wake() or until the calling coroutine is cancelled.
  // Call without holding `owner`.
  asio::awaitable<void> wait(std::mutex& owner) {
    asio::error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
        [this, &owner](auto handler) {
          std::lock_guard lock(owner);
          if (woken_) {
            auto ex = asio::get_associated_executor(handler, timer_.get_executor());
            asio::post(ex, [h = std::move(handler)]() mutable { h(asio::error_code()); });
            return;
          }
          timer_.async_wait(std::move(handler));
        },
        token);
  }

 private:
  asio::steady_timer timer_;
  bool woken_ = false;
};

// Whether a cancellation was requested of the calling coroutine (for example by the
// other side of `a || b` completing first).
inline asio::awaitable<bool> cancellation_requested() {
  auto state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

}  // namespace kv::rt::detail
