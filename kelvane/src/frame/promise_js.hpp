// The promise bridge. start() creates the call's DeferredPromise, spawns its body on the
// process runtime and returns the promise. The body runs on runtime workers; its
// outcome (success value, NodeError, AddonError, or a panic) crosses back to the
// JavaScript thread once, through the DeferredPromise's thread-safe function, where the
// resolver turns a success value into its JavaScript value and the promise settles.
// The references the call holds are released on every path: when it settles, or at
// once when start() fails.
//
// A body is any callable returning asio::awaitable<R>; it owns what it captures (copy
// shared native state into it; never capture JavaScript handles). A resolver is
// napi_value(napi_env, R&&) (napi_value(napi_env) for void) and may throw NodeError,
// which rejects the promise. (Name a lambda resolver's parameter other than `env`: it
// would shadow the binding callback's own.)
#pragma once

#include <memory>
#include <shared_mutex>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "frame/addon_error.hpp"
#include "frame/call_js.hpp"
#include "frame/napi_js.hpp"
#include "frame/runtime_slot.hpp"

namespace kelvane::js {

namespace detail {

// The result box: one call's outcome on its way to the JavaScript thread.
struct SettleJob {
  virtual ~SettleJob() = default;
  // JavaScript thread: resolve or reject.
  virtual void settle(napi_env env, napi_deferred deferred) = 0;
  HeldRefs held;
  std::optional<NodeError> error;
};

// JavaScript thread: rejects with the error's JavaScript value; failures are ignored.
void reject(napi_env env, napi_deferred deferred, const NodeError& error) noexcept;
// JavaScript thread: resolves with the value made by `make`, or rejects with its failure.
template <typename Make>
void resolve_with(napi_env env, napi_deferred deferred, Make&& make) noexcept;
void resolve_value(napi_env env, napi_deferred deferred, napi_value value) noexcept;

template <typename R, typename Resolve>
struct Outcome final : SettleJob {
  explicit Outcome(Resolve r) : resolve(std::move(r)) {}
  void settle(napi_env env, napi_deferred deferred) override {
    if (error) return reject(env, deferred, *error);
    resolve_with(env, deferred, [&] {
      if constexpr (std::is_void_v<R>) {
        return resolve(env);
      } else {
        return resolve(env, std::move(*value));
      }
    });
  }
  Resolve resolve;
  std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
};

class DeferredPromise {
 public:
  // JavaScript thread.
  static DeferredPromise create(napi_env env);
  DeferredPromise(DeferredPromise&& o) noexcept
      : cell_(std::move(o.cell_)),
        promise_(std::exchange(o.promise_, nullptr)),
        deferred_(std::exchange(o.deferred_, nullptr)) {}
  DeferredPromise& operator=(DeferredPromise&&) = delete;
  // Releases the thread-safe function if nothing was delivered (a body dropped with the
  // runtime): the promise then stays pending.
  ~DeferredPromise();

  napi_value promise() const { return promise_; }
  // JavaScript thread: the call could not start; settle quietly and release.
  void abandon(napi_env env);
  // Runtime worker: one blocking call with the job, then release.
  void deliver(std::unique_ptr<SettleJob> job);

 private:
  // The thread-safe function and whether Node has finalized it. Node finalizes it at
  // environment teardown even while a body still holds it (a body the runtime drops
  // later): from then on it must not be called or released. The lock makes a call or a
  // release on a worker and the finalizer on the JavaScript thread exclude each other.
  struct TsfnCell {
    std::shared_mutex mutex;
    napi_threadsafe_function tsfn = nullptr;
    bool finalized = false;
  };

  DeferredPromise() = default;
  static void call_js(napi_env env, napi_value, void* context, void* data);
  static void finalize(napi_env, void* data, void*);

  std::shared_ptr<TsfnCell> cell_;
  napi_value promise_ = nullptr;
  napi_deferred deferred_ = nullptr;
};

template <typename Make>
void resolve_with(napi_env env, napi_deferred deferred, Make&& make) noexcept {
  napi_value value = nullptr;
  try {
    value = make();
  } catch (...) {
    auto failure = error_from_exception(std::current_exception(), "Panic in resolver");
    // A JavaScript exception raised while converting wins over our error.
    if (auto pending = take_pending_exception(env)) failure = std::move(*pending);
    return reject(env, deferred, failure);
  }
  resolve_value(env, deferred, value);
}

}  // namespace detail

// Starts an asynchronous call: see the top of this file. Throws NodeError (before any
// promise is returned) when the promise or the task cannot be created.
template <typename Body, typename Resolve>
napi_value start(Call& call, Body body, Resolve resolve) {
  using R = typename std::invoke_result_t<Body&>::value_type;
  auto job = std::make_unique<detail::Outcome<R, Resolve>>(std::move(resolve));
  job->held = call.take_held();
  auto deferred = detail::DeferredPromise::create(call.env());
  const napi_value promise = deferred.promise();
  try {
    RuntimeSlot::instance().spawn([&](const asio::any_io_executor& ex) {
      asio::co_spawn(
          ex,
          [body = std::move(body), job = std::move(job),
           deferred = std::move(deferred)]() mutable -> asio::awaitable<void> {
            try {
              if constexpr (std::is_void_v<R>) {
                co_await body();
              } else {
                job->value.emplace(co_await body());
              }
            } catch (...) {
              job->error.emplace(error_from_exception(std::current_exception()));
            }
            deferred.deliver(std::move(job));
          },
          asio::detached);
    });
  } catch (...) {
    if (deferred.promise()) deferred.abandon(call.env());
    throw;
  }
  return promise;
}

// Resolvers for the common results.
napi_value resolve_undefined(napi_env env);

}  // namespace kelvane::js
