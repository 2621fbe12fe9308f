// Multi-producer, single-consumer queues: bounded (send waits while the queue is full)
// or unbounded. The receiver sees the end of the queue once every Sender is gone or
// after close(), and still gets the values already queued. A send fails, and gives its
// value back, once the receiver is gone or closed. Values arrive in the order sent.
// Senders and the receiver may live on any threads; send()/recv() are awaited from
// runtime tasks, try_send()/try_recv() are callable from anywhere.
// For tests (pipes and scripted peers between threads); the library's own hand-offs
// stay on one thread (runtime/local_queue.hpp).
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

namespace detail {
template <typename T>
struct QueueState {
  explicit QueueState(std::size_t cap) : capacity(cap) {}
  std::mutex m;
  std::deque<T> buffer;
  std::size_t capacity;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_open = true;
  Parker* receiver = nullptr;
  std::deque<Parker*> blocked_senders;

  bool full() const { return capacity != 0 && buffer.size() >= capacity; }
  bool ended() const { return senders == 0 || !receiver_open; }
  void wake_receiver() {
    if (receiver) receiver->wake();
  }
  void wake_one_sender() {
    if (!blocked_senders.empty()) {
      Parker* p = blocked_senders.front();
      blocked_senders.pop_front();
      p->wake();
    }
  }
  void wake_all_senders() {
    while (!blocked_senders.empty()) wake_one_sender();
  }
};
}  // namespace detail

template <typename T>
class Receiver;

// The outcome of a send: ok, or the value given back because the receiver is gone.
template <typename T>
struct SendResult {
  std::optional<T> rejected;
  explicit operator bool() const { return !rejected.has_value(); }
};

template <typename T>
class Sender {
  using State = detail::QueueState<T>;

 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {
    state_.with_lock([](State& st) { ++st.senders; });
  }
  Sender(const Sender& o) : state_(o.state_) {
    if (state_) state_.with_lock([](State& st) { ++st.senders; });
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  void reset() {
    state_.release([](State& st) {
      if (--st.senders == 0) st.wake_receiver();
    });
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

  // Whether the receiver is gone or closed.
  bool is_closed() const {
    return !state_ || state_.with_lock([](State& st) { return !st.receiver_open; });
  }

  // Queues the value without waiting; a full bounded queue gives it back too.
  SendResult<T> try_send(T value) {
    if (!state_) return {std::move(value)};
    return state_.with_lock([&](State& st) -> SendResult<T> {
      if (!st.receiver_open || st.full()) return {std::move(value)};
      st.buffer.push_back(std::move(value));
      st.wake_receiver();
      return {};
    });
  }

  // Queues the value, waiting while a bounded queue is full. A cancelled wait throws
  // asio::error::operation_aborted with the value not sent.
  asio::awaitable<SendResult<T>> send(T value) {
    auto state = state_;
    if (!state) co_return SendResult<T>{std::move(value)};
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    auto at_once = state.with_lock([&](State& st) -> std::optional<SendResult<T>> {
      if (!st.receiver_open) return SendResult<T>{std::move(value)};
      if (!st.full()) {
        st.buffer.push_back(std::move(value));
        st.wake_receiver();
        return SendResult<T>{};
      }
      parker.emplace(ex);
      st.blocked_senders.push_back(&*parker);
      return std::nullopt;
    });
    if (at_once) co_return std::move(*at_once);
    State& st = *state;
    detail::ParkedWait wait(st.m, *parker, [&st](detail::Parker& p, bool done) {
      if (p.woken()) {
        // A wake-up meant for us that we did not use goes to the next sender.
        if (!done && !st.full()) st.wake_one_sender();
      } else {
        std::erase(st.blocked_senders, &p);
      }
    });
    SendResult<T> result;
    co_await wait.until([&](detail::Parker& p) {
      if (!p.woken()) return false;
      if (!st.receiver_open) {
        result.rejected.emplace(std::move(value));
        return true;
      }
      if (!st.full()) {
        st.buffer.push_back(std::move(value));
        st.wake_receiver();
        return true;
      }
      // Someone else took the free place: queue up again at the front.
      p.reset();
      st.blocked_senders.push_front(&p);
      return false;
    });
    co_return result;
  }

 private:
  detail::SharedState<State> state_;
};

template <typename T>
class Receiver {
  using State = detail::QueueState<T>;

 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      reset();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // Drops the receiver: queued values are dropped (after the lock is left), senders fail
  // from now on.
  void reset() {
    state_.release([](State& st) {
      st.receiver_open = false;
      st.wake_all_senders();
      return std::exchange(st.buffer, {});
    });
  }
  explicit operator bool() const { return static_cast<bool>(state_); }

  // No further sends; values already queued can still be received.
  void close() {
    if (!state_) return;
    state_.with_lock([](State& st) {
      st.receiver_open = false;
      st.wake_all_senders();
    });
  }

  // The next value, or nullopt at the end of the queue (without waiting).
  // Returns {nullopt, false} when nothing is queued yet but the queue has not ended.
  std::optional<T> try_recv(bool* ended = nullptr) {
    if (ended) *ended = false;
    if (!state_) {
      if (ended) *ended = true;
      return std::nullopt;
    }
    return state_.with_lock([&](State& st) { return take_locked(st, ended); });
  }

  // The next value, waiting for one; nullopt at the end of the queue. A cancelled
  // wait throws asio::error::operation_aborted and takes nothing.
  asio::awaitable<std::optional<T>> recv() {
    auto state = state_;
    if (!state) co_return std::nullopt;
    auto ex = co_await asio::this_coro::executor;
    std::optional<detail::Parker> parker;
    auto v = state.with_lock([&](State& st) {
      bool ended = false;
      auto got = take_locked(st, &ended);
      if (!got && !ended) {
        parker.emplace(ex);
        st.receiver = &*parker;
      }
      return got;
    });
    if (!parker) co_return v;
    State& st = *state;
    detail::ParkedWait wait(st.m, *parker, [&st](detail::Parker&, bool) { st.receiver = nullptr; });
    co_await wait.until([&](detail::Parker& p) {
      bool ended = false;
      auto got = take_locked(st, &ended);
      if (!got && !ended) {
        p.reset();
        return false;
      }
      if (got) v.emplace(std::move(*got));
      return true;
    });
    co_return v;
  }

  std::size_t size() const {
    return state_ ? state_.with_lock([](State& st) { return st.buffer.size(); }) : 0;
  }

 private:
  // With the state's lock held.
  static std::optional<T> take_locked(State& st, bool* ended) {
    if (!st.buffer.empty()) {
      std::optional<T> v(std::move(st.buffer.front()));
      st.buffer.pop_front();
      st.wake_one_sender();
      return v;
    }
    if (ended) *ended = st.senders == 0 || !st.receiver_open;
    return std::nullopt;
  }

  detail::SharedState<State> state_;
};

// A queue holding at most `capacity` values (capacity > 0).
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_queue(std::size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

template <typename T>
std::pair<Sender<T>, Receiver<T>> unbounded_queue() {
  auto state = std::make_shared<detail::QueueState<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace kv::rt
