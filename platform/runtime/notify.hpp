// Notify: wakes tasks waiting for something to change (a window grew, a state moved).
// notify_one() wakes one waiter, or, when none waits, leaves a permit that the next
// wait() takes at once. notify_all() wakes every current waiter.
// Any thread may notify; wait() is awaited from a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/detail/parked_wait.hpp"
#include "runtime/detail/parker.hpp"

namespace kv::rt {

class Notify {
  struct State {
    std::mutex m;
    bool permit = false;
    std::deque<detail::Parker*> waiters;
  };

 public:
  Notify() : state_(std::make_shared<State>()) {}

  void notify_one() {
    std::lock_guard lock(state_->m);
    if (!state_->waiters.empty()) {
      detail::Parker* p = state_->waiters.front();
      state_->waiters.pop_front();
      p->wake();
    } else {
      state_->permit = true;
    }
  }

  void notify_all() {
    std::lock_guard lock(state_->m);
    while (!state_->waiters.empty()) {
      state_->waiters.front()->wake();
      state_->waiters.pop_front();
    }
  }

  // A cancelled wait throws asio::error::operation_aborted; a wake-up it received but
  // did not use is passed on as a permit.
  asio::awaitable<void> wait() {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    {
      std::lock_guard lock(state->m);
      if (state->permit) {
        state->permit = false;
        co_return;
      }
      parker.emplace(ex);
      state->waiters.push_back(&*parker);
    }
    detail::ParkedWait wait(state->m, *parker, [&state](detail::Parker& p, bool used) {
      if (!p.woken())
        std::erase(state->waiters, &p);
      else if (!used)
        state->permit = true;
    });
    co_await wait.until([](detail::Parker& p) { return p.woken(); });
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv::rt
