// How every handle of a primitive (queue, oneshot, mutex and their same-thread
// versions) holds the state it shares with the other handles: work on the state under
// its lock goes through with_lock(), and a handle lets go through release(), which
// leaves the lock before it drops the reference. The last handle to go frees the
// state, its lock with it: unlocking after that would touch freed memory.
//
// A state with a `std::mutex m` is locked; one without (the same-thread primitives')
// is not, and the same calls then just run.
#pragma once

#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace kv::rt::detail {

template <typename State>
class StateLock {
 public:
  explicit StateLock(State&) noexcept {}
};
template <typename State>
requires requires { &State::m; }
class StateLock<State> {
 public:
  explicit StateLock(State& s) : lock_(s.m) {}

 private:
  std::lock_guard<std::mutex> lock_;
};

template <typename State>
class SharedState {
 public:
  SharedState() = default;
  explicit SharedState(std::shared_ptr<State> s) noexcept : state_(std::move(s)) {}

  explicit operator bool() const noexcept { return static_cast<bool>(state_); }
  State& operator*() const noexcept { return *state_; }
  State* operator->() const noexcept { return state_.get(); }
  friend bool operator==(const SharedState&, const SharedState&) = default;

  // Runs f(state) with the state's lock held; returns what f returns.
  template <typename F>
  decltype(auto) with_lock(F&& f) const {
    StateLock<State> lock(*state_);
    return std::forward<F>(f)(*state_);
  }

  // Lets go of the state: runs f(state) with the lock held, leaves the lock, then drops
  // this handle's reference. Returns what f returns, so that whatever f takes out of
  // the state (values dropped with it) dies in the caller, outside the lock too. An
  // empty handle runs nothing and returns a default value.
  template <typename F>
  auto release(F&& f) {
    using R = std::invoke_result_t<F&, State&>;
    if (!state_) return R();
    // Declared before the lock, so destroyed after it is left.
    auto state = std::move(state_);
    StateLock<State> lock(*state);
    return f(*state);
  }
  void release() {
    release([](State&) {});
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace kv::rt::detail
