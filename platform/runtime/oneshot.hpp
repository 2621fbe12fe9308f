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
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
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
    std::optional<T> back;
    {
      std::lock_guard lock(state_->m);
      if (!state_->receiver_open) {
        back.emplace(std::move(value));
      } else {
        state_->value.emplace(std::move(value));
        if (state_->receiver) state_->receiver->wake();
      }
      state_->sender_alive = false;
    }
    state_.reset();
    return back;
  }
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->m);
    return !state_->receiver_open;
  }
  explicit operator bool() const { return static_cast<bool>(state_); }
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->m);
      state_->sender_alive = false;
      if (state_->receiver) state_->receiver->wake();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
class OneshotReceiver {
 public:
  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&& o) noexcept : state_(std::move(o.state_)) {}
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~OneshotReceiver() { reset(); }

  // Closes the receiver: a later send fails, a value already sent is dropped.
  void reset() {
    if (!state_) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(state_->m);
      state_->receiver_open = false;
      dropped.swap(state_->value);
    }
    state_.reset();
  }

  // Without waiting: the value, or nullopt; *gone tells whether the sender is gone.
  std::optional<T> try_recv(bool* gone = nullptr) {
    if (!state_) {
      if (gone) *gone = true;
      return std::nullopt;
    }
    std::lock_guard lock(state_->m);
    if (gone) *gone = !state_->value && !state_->sender_alive;
    return take_locked();
  }

  // The value, or nullopt when the sender went away without sending. A cancelled wait
  // throws asio::error::operation_aborted and leaves a value in place.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    {
      std::lock_guard lock(state->m);
      if (state->value) co_return take_locked();
      if (!state->sender_alive) co_return std::nullopt;
      parker.emplace(ex);
      state->receiver = &*parker;
    }
    detail::ParkedWait wait(state->m, *parker, [&state](detail::Parker&, bool) { state->receiver = nullptr; });
    std::optional<T> v;
    co_await wait.until([&](detail::Parker& p) {
      if (state->value) {
        v = take_locked();
        return true;
      }
      if (!state->sender_alive) return true;
      p.reset();
      return false;
    });
    co_return v;
  }

  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  std::optional<T> take_locked() {
    std::optional<T> v;
    v.swap(state_->value);
    return v;
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <typename T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace kv::rt
