// AsyncMutex: an asynchronous mutex with one permit. Waiters get it first come, first
// served; waiting suspends the task and never blocks its thread. Any thread may lock
// and unlock; lock() is awaited from a runtime task, try_lock() from anywhere.
//
// A Turn is a place in the line taken now, on any thread, and awaited later from a
// runtime task: calls that must run in the order they were made (on a JavaScript
// thread, say) take their turn when they are made, and their tasks, whatever order
// the runtime starts them in, get the permit in the order the turns were taken. A turn
// that is dropped without being awaited gives its place back (or, if the permit had
// already come to it, passes the permit on).
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "runtime/detail/parked_wait.hpp"
#include "runtime/detail/parker.hpp"
#include "runtime/detail/shared_state.hpp"

namespace kv::rt {

class AsyncMutex {
  // One place in the line. `granted` once the permit has come to it; `parker` while its
  // turn is being awaited.
  struct Place {
    bool granted = false;
    detail::Parker* parker = nullptr;
  };

  struct State {
    std::mutex m;
    bool locked = false;
    std::deque<std::shared_ptr<Place>> line;

    // With m held: hand the permit to the next place in line, or free it.
    void release_locked() {
      if (line.empty()) {
        locked = false;
        return;
      }
      auto next = std::move(line.front());
      line.pop_front();
      next->granted = true;  // the permit passes to `next`; `locked` stays true
      if (next->parker) next->parker->wake();
    }
    // With m held: a place that will not take the permit leaves the line, or passes the
    // permit on if it already has it.
    void leave_locked(const std::shared_ptr<Place>& place) {
      if (place->granted) {
        release_locked();
      } else {
        std::erase(line, place);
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
      state_.release([](State& st) { st.release_locked(); });
    }
    explicit operator bool() const { return static_cast<bool>(state_); }

   private:
    friend class AsyncMutex;
    explicit Guard(detail::SharedState<State> s) : state_(std::move(s)) {}
    detail::SharedState<State> state_;
  };

  class Turn {
   public:
    // An empty turn: holds no place (AsyncMutex::lock takes a fresh one for it).
    Turn() = default;
    Turn(Turn&& o) noexcept : state_(std::move(o.state_)), place_(std::move(o.place_)) {}
    Turn& operator=(Turn&& o) noexcept {
      if (this != &o) {
        give_back();
        state_ = std::move(o.state_);
        place_ = std::move(o.place_);
      }
      return *this;
    }
    ~Turn() { give_back(); }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Waits for the permit that this turn's place in line brings; the turn is used
    // up. If the waiting task is cancelled it throws asio::error::operation_aborted,
    // holds nothing, and the place is given back. Runtime task.
    asio::awaitable<Guard> wait() {
      if (!state_) throw std::logic_error("AsyncMutex::Turn: empty turn");
      if (!place_) {
        // The permit was free when the turn was taken.
        co_return Guard(std::move(state_));
      }
      // Made while the turn still owns its place: if this throws, the turn gives the
      // place back. From the move below on nothing throws until the ParkedWait owns it.
      detail::Parker parker(co_await asio::this_coro::executor);
      auto state = std::move(state_);
      auto place = std::move(place_);
      const bool granted = state.with_lock([&](State&) {
        if (place->granted) return true;
        place->parker = &parker;
        return false;
      });
      if (granted) co_return Guard(std::move(state));
      // On every way out the parker is unregistered; a place that does not end up
      // holding the permit leaves the line or passes the permit on.
      State& st = *state;
      detail::ParkedWait wait(st.m, parker, [&st, &place](detail::Parker&, bool taken) {
        place->parker = nullptr;
        if (!taken) st.leave_locked(place);
      });
      co_await wait.until([&place](detail::Parker&) { return place->granted; });
      co_return Guard(std::move(state));
    }

   private:
    friend class AsyncMutex;
    // Any thread.
    void give_back() {
      auto place = std::move(place_);
      state_.release([&place](State& st) {
        if (place) {
          st.leave_locked(place);
        } else {
          st.release_locked();  // it held the permit from the start
        }
      });
    }

    detail::SharedState<State> state_;
    std::shared_ptr<Place> place_;  // null: the permit was free and is this turn's
  };

  AsyncMutex() : state_(std::make_shared<State>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // A place in the line, taken now. Never blocks beyond the state's short lock; any
  // thread.
  Turn take_turn() {
    Turn t;
    state_.with_lock([&](State& st) {
      if (!st.locked) {
        st.locked = true;
      } else {
        t.place_ = std::make_shared<Place>();
        st.line.push_back(t.place_);
      }
      // Last, so that a turn that failed to queue holds nothing to give back.
      t.state_ = state_;
    });
    return t;
  }

  // Waits for the permit: with `turn`, a turn of this mutex taken earlier, at that
  // turn's place in the line; without, at the end of the line as it is now. If the
  // waiting task is cancelled it throws asio::error::operation_aborted and holds
  // nothing.
  asio::awaitable<Guard> lock(Turn turn = {}) {
    if (!turn) turn = take_turn();
    if (turn.state_ != state_) throw std::logic_error("AsyncMutex::lock: a turn of another mutex");
    co_return co_await turn.wait();
  }

  // Takes the permit if it is free at once.
  std::optional<Guard> try_lock() {
    if (state_.with_lock([](State& st) { return std::exchange(st.locked, true); })) return std::nullopt;
    return Guard(state_);
  }

  // The number of places waiting in the line (for diagnostics and tests).
  std::size_t waiters() const {
    return state_.with_lock([](State& st) { return st.line.size(); });
  }

  // Whether the permit is held or promised to a turn (any thread; a snapshot).
  bool busy() const {
    return state_.with_lock([](State& st) { return st.locked; });
  }

 private:
  detail::SharedState<State> state_;
};

}  // namespace kv::rt
