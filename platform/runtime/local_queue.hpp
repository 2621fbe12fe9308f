// A bounded queue between tasks of one single-threaded executor: one sender (the
// session that delivers a channel's messages) and one receiver (whoever consumes the
// channel). send() waits while the queue is full; recv() waits while it is empty and
// gives nullopt once the sender is gone (or reset) and the queue is empty. A send fails,
// giving the value back, once the receiver is gone or closed.
//
// Discard mode (set by the receiver): the queued values are dropped and so is every
// later one, without being stored; the sender can ask discarding() first and not build
// a value at all. The queue never fills up in that mode.
// No lock, no timer, no exception on the normal path (a cancelled wait throws
// asio::error::operation_aborted and takes nothing). Used on the executor's thread only.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/detail/local_wait.hpp"
#include "runtime/detail/shared_state.hpp"

namespace kv::rt {

namespace detail {
template <typename T>
struct LocalQueueState {
  explicit LocalQueueState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}
  std::deque<T> buffer;
  std::size_t capacity;
  bool sender_alive = true;
  bool receiver_open = true;
  bool discard = false;
  LocalWait receiver;
  LocalWait sender;

  bool full() const { return buffer.size() >= capacity; }
};
}  // namespace detail

template <typename T>
class LocalQueueSender {
  using State = detail::LocalQueueState<T>;

 public:
  LocalQueueSender() = default;
  explicit LocalQueueSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  LocalQueueSender(LocalQueueSender&&) noexcept = default;
  LocalQueueSender& operator=(LocalQueueSender&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~LocalQueueSender() { reset(); }

  explicit operator bool() const { return static_cast<bool>(state_); }
  // The receiver is gone or closed: sends fail.
  bool is_closed() const { return !state_ || !state_->receiver_open; }
  // Values sent now are dropped unseen (true also when closed).
  bool discarding() const { return is_closed() || state_->discard; }

  // Queues the value, waiting while the queue is full. False (value dropped) when the
  // receiver is gone; true when it was queued or discarded.
  asio::awaitable<bool> send(T value) {
    auto state = state_;
    if (!state) co_return false;
    while (state->receiver_open && !state->discard && state->full()) {
      co_await state->sender.park();
      state->sender.throw_if_cancelled();
    }
    co_return push(*state, std::move(value));
  }

  bool full() const { return state_ && state_->receiver_open && !state_->discard && state_->full(); }

  // Without waiting: true when the value was queued or dropped (discarding, closed);
  // false, with `value` untouched, when the queue is full.
  bool try_send_or_full(T& value) {
    if (discarding()) return true;
    if (state_->full()) return false;
    push(*state_, std::move(value));
    return true;
  }

  // Without waiting: false when the receiver is gone or the queue is full.
  bool try_send(T value) {
    if (!state_ || (state_->receiver_open && !state_->discard && state_->full())) return false;
    return push(*state_, std::move(value));
  }

  // Ends the queue: the receiver gets what is queued, then nullopt.
  void reset() {
    state_.release([](State& st) {
      st.sender_alive = false;
      st.receiver.resume();
    });
  }

 private:
  static bool push(State& state, T value) {
    if (!state.receiver_open) return false;
    if (state.discard) return true;
    state.buffer.push_back(std::move(value));
    state.receiver.resume();
    return true;
  }
  detail::SharedState<State> state_;
};

template <typename T>
class LocalQueueReceiver {
  using State = detail::LocalQueueState<T>;

 public:
  LocalQueueReceiver() = default;
  explicit LocalQueueReceiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
  LocalQueueReceiver(LocalQueueReceiver&&) noexcept = default;
  LocalQueueReceiver& operator=(LocalQueueReceiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~LocalQueueReceiver() { reset(); }

  explicit operator bool() const { return static_cast<bool>(state_); }

  // Drops the receiver: queued values are dropped, sends fail from now on.
  void reset() {
    state_.release([](State& st) {
      st.receiver_open = false;
      st.sender.resume();
      return std::exchange(st.buffer, {});
    });
  }

  // Drops what is queued and everything sent from now on, unseen.
  void discard() {
    if (!state_) return;
    state_->discard = true;
    state_->buffer.clear();
    state_->sender.resume();
  }
  bool discarding() const { return state_ && state_->discard; }

  // The next value, waiting for one; nullopt at the end of the queue.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    while (state->buffer.empty() && state->sender_alive && state->receiver_open) {
      co_await state->receiver.park();
      state->receiver.throw_if_cancelled();
    }
    co_return take(*state);
  }

  // Without waiting: the next value, or nullopt; *ended tells whether the queue ended.
  std::optional<T> try_recv(bool* ended = nullptr) {
    if (!state_) {
      if (ended) *ended = true;
      return std::nullopt;
    }
    if (ended) *ended = state_->buffer.empty() && (!state_->sender_alive || !state_->receiver_open);
    return take(*state_);
  }

  std::size_t size() const { return state_ ? state_->buffer.size() : 0; }

 private:
  static std::optional<T> take(State& state) {
    if (state.buffer.empty()) return std::nullopt;
    std::optional<T> v(std::move(state.buffer.front()));
    state.buffer.pop_front();
    state.sender.resume();
    return v;
  }
  detail::SharedState<State> state_;
};

template <typename T>
std::pair<LocalQueueSender<T>, LocalQueueReceiver<T>> local_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::LocalQueueState<T>>(capacity);
  return {LocalQueueSender<T>(state), LocalQueueReceiver<T>(state)};
}

}  // namespace kv::rt
