// Notify: wakes tasks waiting for something to change (a window grew, a state moved).
// notify_one() wakes one waiter, or, when none waits, leaves a permit that the next
// wait() takes at once. notify_all() wakes every current waiter.
// Any thread may notify; wait() is awaited from a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/parked_wait.hpp"
#include "runtime/detail/parker.hpp"
#include "runtime/detail/shared_state.hpp"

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
    state_.with_lock([](State& st) {
      if (!st.waiters.empty()) {
        detail::Parker* p = st.waiters.front();
        st.waiters.pop_front();
        p->wake();
      } else {
        st.permit = true;
      }
    });
  }

  void notify_all() {
    state_.with_lock([](State& st) {
      while (!st.waiters.empty()) {
        st.waiters.front()->wake();
        st.waiters.pop_front();
      }
    });
  }

  // A cancelled wait throws asio::error::operation_aborted; a wake-up it received but
  // did not use is passed on as a permit.
  asio::awaitable<void> wait() {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    state.with_lock([&](State& st) {
      if (!std::exchange(st.permit, false)) {
        parker.emplace(ex);
        st.waiters.push_back(&*parker);
      }
    });
    if (!parker) co_return;
    State& st = *state;
    detail::ParkedWait wait(st.m, *parker, [&st](detail::Parker& p, bool used) {
      if (!p.woken())
        std::erase(st.waiters, &p);
      else if (!used)
        st.permit = true;
    });
    co_await wait.until([](detail::Parker& p) { return p.woken(); });
  }

  // The number of tasks waiting (for diagnostics and tests).
  std::size_t waiters() const {
    return state_.with_lock([](State& st) { return st.waiters.size(); });
  }

 private:
  detail::SharedState<State> state_;
};

}  // namespace kv::rt
