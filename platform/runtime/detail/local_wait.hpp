// The one suspended coroutine of a single-threaded primitive (local_*.hpp): its
// completion handler is stored, and resume() posts it to the handler's own executor,
// which for a task on the same single-threaded context is a push on the thread's
// private queue: no lock, no wake-up, no timer. Nothing here is thread-safe.
//
// Every parked wait is known to its context (LocalWaitRegistry), so a context that
// shuts down destroys the coroutines still parked in it, as it does those parked in
// its timers and sockets, even when a parked task is the only holder of its own
// primitive. A stored handler destroyed without being resumed destroys its coroutine.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/error.hpp>
#include <system_error>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace kv::rt::detail {

class LocalWait;

// The parked waits of one context. Used on the context's thread, and at its shutdown.
class LocalWaitRegistry : public asio::execution_context::service {
 public:
  using key_type = LocalWaitRegistry;
  static inline asio::execution_context::id id;
  explicit LocalWaitRegistry(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  void add(LocalWait* w);
  void remove(LocalWait* w);

 private:
  void shutdown() override;
  LocalWait* head_ = nullptr;
};

class LocalWait {
  struct Base {
    virtual ~Base() = default;
    virtual void post() = 0;
  };
  template <typename Handler>
  struct Impl final : Base {
    explicit Impl(Handler h) : handler(std::move(h)) {}
    void post() override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, std::move(handler));
    }
    Handler handler;
  };

 public:
  LocalWait() = default;
  LocalWait(const LocalWait&) = delete;
  LocalWait& operator=(const LocalWait&) = delete;
  ~LocalWait() {
    if (slot_.is_connected()) slot_.clear();
    unregister();
  }

  bool parked() const { return static_cast<bool>(stored_); }

  // Resumes the parked coroutine (if any) through a post.
  void resume() {
    if (!stored_) return;
    if (slot_.is_connected()) slot_.clear();
    wake();
  }

  // After park() returned: a wait that ended by cancellation (of the waiting task, for
  // example) throws asio::error::operation_aborted.
  void throw_if_cancelled() {
    if (std::exchange(cancelled_, false)) throw std::system_error(asio::error::operation_aborted);
  }

  // Suspends the calling coroutine until resume(). At most one coroutine parks here.
  asio::awaitable<void> park() {
    return asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          cancelled_ = false;
          slot_ = asio::get_associated_cancellation_slot(handler);
          if (slot_.is_connected()) {
            // Runs inside the emit: it must not clear its own slot.
            slot_.assign([this](asio::cancellation_type) {
              if (!stored_) return;
              cancelled_ = true;
              slot_ = asio::cancellation_slot();
              wake();
            });
          }
          auto ex = asio::get_associated_executor(handler);
          registry_ = &asio::use_service<LocalWaitRegistry>(asio::query(ex, asio::execution::context));
          registry_->add(this);
          stored_ = std::make_unique<Impl<decltype(handler)>>(std::move(handler));
        },
        asio::use_awaitable);
  }

 private:
  friend class LocalWaitRegistry;
  void wake() {
    unregister();
    slot_ = asio::cancellation_slot();
    if (auto stored = std::move(stored_)) stored->post();
  }
  void unregister() {
    if (registry_) registry_->remove(this);
    registry_ = nullptr;
  }

  std::unique_ptr<Base> stored_;
  LocalWaitRegistry* registry_ = nullptr;
  asio::cancellation_slot slot_;
  bool cancelled_ = false;
  LocalWait* prev_ = nullptr;
  LocalWait* next_ = nullptr;
};

inline void LocalWaitRegistry::add(LocalWait* w) {
  w->prev_ = nullptr;
  w->next_ = head_;
  if (head_) head_->prev_ = w;
  head_ = w;
}

inline void LocalWaitRegistry::remove(LocalWait* w) {
  if (w->prev_)
    w->prev_->next_ = w->next_;
  else if (head_ == w)
    head_ = w->next_;
  if (w->next_) w->next_->prev_ = w->prev_;
  w->prev_ = w->next_ = nullptr;
}

inline void LocalWaitRegistry::shutdown() {
  // Destroying a stored handler may free other waits (and this one's own primitive):
  // take one off the list at a time, and never touch it afterwards.
  while (LocalWait* w = head_) {
    remove(w);
    w->registry_ = nullptr;
    // The slot's handler points at the wait: it goes first, while its signal (owned by
    // the parked coroutine's frames) still exists.
    if (w->slot_.is_connected()) w->slot_.clear();
    w->slot_ = asio::cancellation_slot();
    auto stored = std::move(w->stored_);
    stored.reset();
  }
}

}  // namespace kv::rt::detail
