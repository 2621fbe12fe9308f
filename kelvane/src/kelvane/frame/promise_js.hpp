// The promise bridge. start() creates the call's promise, spawns its body on the
// process runtime and returns the promise. The body runs on runtime workers; its
// outcome (success value, or whatever failure escaped it) crosses back to the
// JavaScript thread once, as one job on the environment's JsThread queue (settlements
// that finish while the JavaScript thread is busy go over together), where the resolver
// turns a success value into its JavaScript value and the promise settles. A pending
// call keeps Node's event loop alive; nothing is delivered once its environment has
// ended (the promise then stays pending).
// The references the call holds are released on every path: when it settles, or at
// once when start() fails.
//
// A body is any callable returning asio::awaitable<R>; it owns what it captures (copy
// shared native state into it; never capture JavaScript handles). A body lets failures
// escape as they are: here, and only here, each becomes its JavaScript error
// (error_from_exception: a platform library's error as the AddonError of its layer).
// A resolver is napi_value(napi_env, R&&) (napi_value(napi_env) for void) and may
// throw NodeError, which rejects the promise. (Name a lambda resolver's parameter other
// than `env`: it would shadow the binding callback's own.)
//
// start_in_line() is the form for a call on an object that serves its calls in order
// (its turn); settle_now() the form for an answer already known on the JavaScript
// thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/js_thread_js.hpp"
#include "kelvane/frame/napi_js.hpp"
#include "kelvane/frame/runtime_slot.hpp"

namespace kelvane::js {

namespace detail {

// The result box: one call's outcome on its way to the JavaScript thread.
struct SettleJob : JsJob {
  virtual ~SettleJob() = default;
  // JavaScript thread: let the loop go, release the held references, then resolve or
  // reject.
  void run(napi_env env) final;
  virtual void settle(napi_env env, napi_deferred deferred) = 0;
  HeldRefs held;
  std::optional<NodeError> error;
  napi_deferred deferred = nullptr;
  JsThread* thread = nullptr;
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
  void settle(napi_env env, napi_deferred d) override {
    if (error) return reject(env, d, *error);
    resolve_with(env, d, [&] {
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

// One call's promise and the way back to it. Made on the JavaScript thread; delivered
// once, from any thread.
class DeferredPromise {
 public:
  // JavaScript thread: a new promise, counted as keeping the event loop alive.
  static DeferredPromise create(napi_env env);
  DeferredPromise(DeferredPromise&& o) noexcept
      : thread_(std::move(o.thread_)),
        promise_(std::exchange(o.promise_, nullptr)),
        deferred_(std::exchange(o.deferred_, nullptr)) {}
  DeferredPromise& operator=(DeferredPromise&&) = delete;
  // Never delivered (a body dropped with the runtime): the promise stays pending and
  // stops keeping the loop alive.
  ~DeferredPromise();

  napi_value promise() const { return promise_; }
  // JavaScript thread: the call could not start; settle quietly.
  void abandon(napi_env env);
  // Any thread, once: queues the job that settles the promise.
  void deliver(std::unique_ptr<SettleJob> job);

 private:
  DeferredPromise() = default;

  std::shared_ptr<JsThread> thread_;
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

// Spawns `task` on `executor`, or on the runtime's own executor when there is none (or it is empty),
// with the runtime held for the spawn. Throws NodeError when no runtime exists.
void spawn_on(const asio::any_io_executor* executor, const std::function<void(const asio::any_io_executor&)>& task);

}  // namespace detail

// Starts an asynchronous call: see the top of this file. Throws NodeError (before any
// promise is returned) when the promise or the task cannot be created. The body starts
// on `executor` when one is given (an executor of the process runtime: the session's, so
// that the body's calls into the session make no hop), otherwise on the runtime's own.
template <typename Body, typename Resolve>
napi_value start(Call& call, Body body, Resolve resolve, const asio::any_io_executor* executor = nullptr) {
  using R = typename std::invoke_result_t<Body&>::value_type;
  auto job = std::make_unique<detail::Outcome<R, Resolve>>(std::move(resolve));
  job->held = call.take_held();
  auto deferred = detail::DeferredPromise::create(call.env());
  const napi_value promise = deferred.promise();
  // Given to spawn_on by reference: the std::function made of it then allocates nothing.
  auto spawn = [&](const asio::any_io_executor& ex) {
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
  };
  try {
    detail::spawn_on(executor, std::ref(spawn));
  } catch (...) {
    if (deferred.promise()) deferred.abandon(call.env());
    throw;
  }
  return promise;
}

// start() for a call on a shared native value that serves its calls one at a time, in
// the order JavaScript made them (a transport, a client, a channel, an SFTP session or
// file, an agent stream): the call's place in the owner's line (owner->take_turn()) is taken now, once the
// arguments are converted, and fn(owner, args..., turn) starts where the owner's work
// runs (owner->executor(); the runtime's own executor for an owner without one).
template <typename Owner, typename Fn, typename Resolve, typename... Args>
napi_value start_in_line(Call& call, Owner owner, Fn fn, Resolve resolve, Args... args) {
  auto turn = owner->take_turn();
  asio::any_io_executor executor;
  if constexpr (requires { owner->executor(); }) executor = owner->executor();
  return start(
      call,
      [fn, owner = std::move(owner), turn = std::move(turn), args = std::tuple<Args...>(std::move(args)...)]() mutable {
        return std::apply([&](Args&... a) { return fn(std::move(owner), std::move(a)..., std::move(turn)); }, args);
      },
      std::move(resolve), &executor);
}

// Settles at once with an answer known on the JavaScript thread: resolve(env) makes the
// value (its NodeError rejects). No task, no crossing of threads; the held references
// go now, since the promise has settled.
template <typename Resolve>
napi_value settle_now(Call& call, Resolve resolve) {
  napi_deferred deferred;
  napi_value promise;
  check(napi_create_promise(call.env(), &deferred, &promise), "");
  call.take_held().release(call.env());
  detail::resolve_with(call.env(), deferred, [&] { return resolve(call.env()); });
  return promise;
}

// Resolvers for the common results.
napi_value resolve_undefined(napi_env env);

}  // namespace kelvane::js
