#include "kelvane/frame/promise_js.hpp"

#include "kelvane/frame/js_error_js.hpp"
#include "kelvane/frame/values_js.hpp"

namespace kelvane::js {
namespace detail {

void reject(napi_env env, napi_deferred deferred, const NodeError& error) noexcept {
  napi_value value;
  try {
    value = error_to_js_value(env, error);
  } catch (...) {
    return;
  }
  napi_reject_deferred(env, deferred, value);
}

void resolve_value(napi_env env, napi_deferred deferred, napi_value value) noexcept {
  const napi_status status = napi_resolve_deferred(env, deferred, value);
  // Node refuses before it consumes the deferred only when an exception is pending;
  // after any other failure the deferred is gone and must not be touched again.
  if (status == napi_pending_exception) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
    try {
      napi_reject_deferred(env, deferred, make_error(env, status_from_number(status), "Resolve deferred value failed"));
    } catch (...) {
    }
  }
}

void SettleJob::run(napi_env env) {
  thread->let_go();
  held.release(env);
  settle(env, deferred);
}

DeferredPromise DeferredPromise::create(napi_env env) {
  DeferredPromise p;
  p.thread_ = js_thread(env);
  check(napi_create_promise(env, &p.deferred_, &p.promise_), "");
  p.thread_->keep_alive();
  return p;
}

DeferredPromise::~DeferredPromise() {
  if (!deferred_ || !thread_) return;
  // Never settled: the promise stays pending and no longer holds the loop.
  (void)thread_->post([t = thread_.get()](napi_env) { t->let_go(); });
}

void DeferredPromise::abandon(napi_env env) {
  // Nobody sees this promise; resolving frees the deferred without an unhandled rejection.
  if (deferred_) {
    napi_value undefined_value;
    if (napi_get_undefined(env, &undefined_value) == napi_ok) napi_resolve_deferred(env, deferred_, undefined_value);
    deferred_ = nullptr;
    thread_->let_go();
  }
  promise_ = nullptr;
}

void DeferredPromise::deliver(std::unique_ptr<SettleJob> job) {
  if (!deferred_) return;
  job->deferred = std::exchange(deferred_, nullptr);
  job->thread = thread_.get();
  // Dropped (the environment is gone): the job's references went with the environment.
  std::unique_ptr<JsJob> queued(job.release());
  (void)thread_->post(std::move(queued));
}

void spawn_on(const asio::any_io_executor* executor, const std::function<void(const asio::any_io_executor&)>& task) {
  RuntimeSlot::instance().spawn(
      [&](const asio::any_io_executor& runtime) { task(executor && *executor ? *executor : runtime); });
}

}  // namespace detail

napi_value resolve_undefined(napi_env env) { return undefined(env); }

}  // namespace kelvane::js
