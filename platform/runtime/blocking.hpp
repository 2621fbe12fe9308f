// Blocking work off the event threads: run_blocking(f) runs f on the blocking pool of
// the runtime that owns the calling coroutine's executor, and resumes the coroutine
// on its own executor with f's result (or rethrows f's exception).
// Call from a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace kv::rt {

// Lazily started threads that run blocking jobs. One per runtime, shared by all its
// contexts (through each context's BlockingLink). shutdown() drops the jobs not started
// and joins the threads.
class BlockingPool {
 public:
  BlockingPool() = default;
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // A move-only job (it may own a coroutine's completion handler).
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <typename F>
  void submit(F f) {
    struct Impl final : Job {
      explicit Impl(F fn) : fn(std::move(fn)) {}
      void run() override { fn(); }
      F fn;
    };
    submit_job(std::make_unique<Impl>(std::move(f)));
  }
  void submit_job(std::unique_ptr<Job> job);
  void shutdown();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

// An io_context service that names the blocking pool of the context's runtime. A
// context that was given none gets a pool of its own, shut down with it.
class BlockingLink : public asio::execution_context::service {
 public:
  using key_type = BlockingLink;
  static inline asio::execution_context::id id;

  explicit BlockingLink(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), pool_(std::make_shared<BlockingPool>()), owned_(true) {}
  BlockingLink(asio::execution_context& ctx, std::shared_ptr<BlockingPool> pool)
      : asio::execution_context::service(ctx), pool_(std::move(pool)) {}

  BlockingPool& pool() { return *pool_; }

 private:
  void shutdown() override {
    if (owned_) pool_->shutdown();
  }
  std::shared_ptr<BlockingPool> pool_;
  bool owned_ = false;
};

namespace detail {
template <typename R>
struct BlockingResult {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct BlockingResult<void> {
  bool done = false;
  std::exception_ptr error;
};
}  // namespace detail

// Takes the function by forwarding reference and moves it into the frame: g++ 12
// mis-copies a capturing lambda passed by value into a coroutine parameter. The
// argument is used before the caller's full expression (the co_await) ends.
template <typename F>
asio::awaitable<std::invoke_result_t<std::decay_t<F>&>> run_blocking(F&& fn) {
  using R = std::invoke_result_t<std::decay_t<F>&>;
  std::decay_t<F> f(std::forward<F>(fn));
  auto ex = co_await asio::this_coro::executor;
  auto& pool = asio::use_service<BlockingLink>(asio::query(ex, asio::execution::context)).pool();
  detail::BlockingResult<R> result;
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
      [&](auto handler) {
        pool.submit([&result, &f, handler = std::move(handler), ex]() mutable {
          try {
            if constexpr (std::is_void_v<R>) {
              f();
              result.done = true;
            } else {
              result.value.emplace(f());
            }
          } catch (...) {
            result.error = std::current_exception();
          }
          auto handler_ex = asio::get_associated_executor(handler, ex);
          asio::post(handler_ex, std::move(handler));
        });
      },
      asio::use_awaitable);
  if (result.error) std::rethrow_exception(result.error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*result.value);
}

}  // namespace kv::rt
