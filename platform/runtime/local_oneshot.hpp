// A one-shot hand-over of one value between two tasks of one single-threaded executor
// (a session and the calls made on its behalf). Same outcomes as rt::oneshot: a value;
// the sender gone without sending (nullopt); a send fails, giving the value back, once
// the receiver is gone. No lock, no timer, no exception on the normal path (a cancelled
// wait throws asio::error::operation_aborted).
// Both ends are used on the executor's thread only.
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/detail/local_wait.hpp"
#include "runtime/detail/shared_state.hpp"

namespace kv::rt {

namespace detail {
template <typename T>
struct LocalOneshotState {
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_open = true;
  LocalWait receiver;
};
}  // namespace detail

template <typename T>
class LocalOneshotSender {
  using State = detail::LocalOneshotState<T>;

 public:
  LocalOneshotSender() = default;
  explicit LocalOneshotSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  LocalOneshotSender(LocalOneshotSender&& o) noexcept = default;
  LocalOneshotSender& operator=(LocalOneshotSender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~LocalOneshotSender() { reset(); }

  // Sends the value; gives it back when the receiver is gone. Consumes the sender.
  std::optional<T> send(T value) {
    if (is_closed()) {
      state_.release();
      return std::optional<T>(std::move(value));
    }
    state_->value.emplace(std::move(value));
    reset();
    return std::nullopt;
  }
  bool is_closed() const { return !state_ || !state_->receiver_open; }
  explicit operator bool() const { return static_cast<bool>(state_); }
  void reset() {
    state_.release([](State& st) {
      st.sender_alive = false;
      st.receiver.resume();
    });
  }

 private:
  detail::SharedState<State> state_;
};

template <typename T>
class LocalOneshotReceiver {
  using State = detail::LocalOneshotState<T>;

 public:
  LocalOneshotReceiver() = default;
  explicit LocalOneshotReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
  LocalOneshotReceiver(LocalOneshotReceiver&& o) noexcept = default;
  LocalOneshotReceiver& operator=(LocalOneshotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~LocalOneshotReceiver() { reset(); }

  // Closes the receiver: a later send fails, a value already sent is dropped.
  void reset() {
    state_.release([](State& st) {
      st.receiver_open = false;
      return std::exchange(st.value, std::nullopt);
    });
  }

  // The value, or nullopt when the sender went away without sending.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    while (!state->value && state->sender_alive) {
      co_await state->receiver.park();
      state->receiver.throw_if_cancelled();
    }
    co_return std::exchange(state->value, std::nullopt);
  }

 private:
  detail::SharedState<State> state_;
};

template <typename T>
std::pair<LocalOneshotSender<T>, LocalOneshotReceiver<T>> local_oneshot() {
  auto state = std::make_shared<detail::LocalOneshotState<T>>();
  return {LocalOneshotSender<T>(state), LocalOneshotReceiver<T>(state)};
}

}  // namespace kv::rt
