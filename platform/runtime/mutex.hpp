// AsyncMutex: an asynchronous mutex with one permit. Waiters get it first come, first
// served; waiting suspends the task and never blocks its thread. Any thread may lock
// and unlock; lock() is awaited from a runtime task, try_lock() from anywhere.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "runtime/detail/parked_wait.hpp"
#include "runtime/detail/parker.hpp"

namespace kv::rt {

class AsyncMutex {
  struct State {
    std::mutex m;
    bool locked = false;
    std::deque<detail::Parker*> waiters;

    // With m held: hand the permit to the next waiter, or free it.
    void release_locked() {
      if (!waiters.empty()) {
        detail::Parker* next = waiters.front();
        waiters.pop_front();
        next->wake();  // ownership passes to `next`; `locked` stays true
      } else {
        locked = false;
      }
    }
  };

 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : state_(std::move(o.state_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }
    void unlock() {
      if (!state_) return;
      std::lock_guard lock(state_->m);
      state_->release_locked();
      state_.reset();
    }
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    friend class AsyncMutex;
    explicit Guard(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the permit. If the waiting task is cancelled it throws
  // asio::error::operation_aborted and holds nothing.
  asio::awaitable<Guard> lock() {
    auto state = state_;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    {
      // The check and the queueing are one step, so an unlock in between cannot be missed.
      std::lock_guard lock(state->m);
      if (!state->locked) {
        state->locked = true;
        co_return Guard(state);
      }
      parker.emplace(ex);
      state->waiters.push_back(&*parker);
    }
    // Leaves the queue on every exit; a permit handed over but not taken is passed on.
    detail::ParkedWait wait(state->m, *parker, [&state](detail::Parker& p, bool taken) {
      if (p.woken()) {
        if (!taken) state->release_locked();
      } else {
        std::erase(state->waiters, &p);
      }
    });
    co_await wait.until([](detail::Parker& p) { return p.woken(); });
    co_return Guard(state);
  }

  // Takes the permit if it is free at once.
  // The number of tasks waiting for the permit (for diagnostics and tests).
  std::size_t waiters() const {
    std::lock_guard lock(state_->m);
    return state_->waiters.size();
  }

  std::optional<Guard> try_lock() {
    std::lock_guard lock(state_->m);
    if (state_->locked) return std::nullopt;
    state_->locked = true;
    return Guard(state_);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv::rt
