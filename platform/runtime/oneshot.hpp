// One-shot hand-over of one value from one sender to one receiver. The receiver tells
// apart: a value arrived; the sender is gone without sending (nullopt); nothing yet.
// A send fails, giving the value back, once the receiver is gone or closed; closing or
// dropping the receiver drops a value that was sent but not received.
// Either side may live on any thread; recv() is awaited from a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/detail/parked_wait.hpp"
#include "runtime/detail/parker.hpp"
#include "runtime/detail/shared_state.hpp"

namespace kv::rt {

namespace detail {
template <typename T>
struct OneshotState {
  std::mutex m;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_open = true;
  Parker* receiver = nullptr;
};
}  // namespace detail

template <typename T>
class OneshotSender {
  using State = detail::OneshotState<T>;

 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  OneshotSender(OneshotSender&& o) noexcept : state_(std::move(o.state_)) {}
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotSender() { reset(); }

  // Sends the value; gives it back when the receiver is gone. Consumes the sender.
  std::optional<T> send(T value) {
    if (!state_) return std::optional<T>(std::move(value));
    return state_.release([&](State& st) {
      std::optional<T> back;
      if (!st.receiver_open) {
        back.emplace(std::move(value));
      } else {
        st.value.emplace(std::move(value));
        if (st.receiver) st.receiver->wake();
      }
      st.sender_alive = false;
      return back;
    });
  }
  bool is_closed() const {
    return !state_ || state_.with_lock([](State& st) { return !st.receiver_open; });
  }
  explicit operator bool() const { return static_cast<bool>(state_); }
  void reset() {
    state_.release([](State& st) {
      st.sender_alive = false;
      if (st.receiver) st.receiver->wake();
    });
  }

 private:
  detail::SharedState<State> state_;
};

template <typename T>
class OneshotReceiver {
  using State = detail::OneshotState<T>;

 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&& o) noexcept : state_(std::move(o.state_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { reset(); }

  // Closes the receiver: a later send fails, a value already sent is dropped (after the
  // lock is left).
  void reset() {
    state_.release([](State& st) {
      st.receiver_open = false;
      return std::exchange(st.value, std::nullopt);
    });
  }

  // Without waiting: the value, or nullopt; *gone tells whether the sender is gone.
  std::optional<T> try_recv(bool* gone = nullptr) {
    if (!state_) {
      if (gone) *gone = true;
      return std::nullopt;
    }
    return state_.with_lock([&](State& st) {
      if (gone) *gone = !st.value && !st.sender_alive;
      return std::exchange(st.value, std::nullopt);
    });
  }

  // The value, or nullopt when the sender went away without sending. A cancelled wait
  // throws asio::error::operation_aborted and leaves a value in place.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    auto v = state.with_lock([&](State& st) {
      if (!st.value && st.sender_alive) {
        parker.emplace(ex);
        st.receiver = &*parker;
      }
      return std::exchange(st.value, std::nullopt);
    });
    if (!parker) co_return v;
    State& st = *state;
    detail::ParkedWait wait(st.m, *parker, [&st](detail::Parker&, bool) { st.receiver = nullptr; });
    co_await wait.until([&](detail::Parker& p) {
      if (st.value) {
        v = std::exchange(st.value, std::nullopt);
        return true;
      }
      if (!st.sender_alive) return true;
      p.reset();
      return false;
    });
    co_return v;
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  detail::SharedState<State> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace kv::rt
