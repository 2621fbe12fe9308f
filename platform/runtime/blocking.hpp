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

// An io_context service: lazily started threads that run blocking jobs. Shut down
// (joined) with its io_context.
class BlockingPool : public asio::execution_context::service {
 public:
  using key_type = BlockingPool;
  static inline asio::execution_context::id id;

  explicit BlockingPool(asio::execution_context& ctx);
  ~BlockingPool() override;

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

 private:
  void shutdown() override;
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<Job>> jobs_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stopping_ = false;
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
  auto& pool = asio::use_service<BlockingPool>(asio::query(ex, asio::execution::context));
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
