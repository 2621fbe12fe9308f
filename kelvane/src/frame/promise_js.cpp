/*
 * Implements the JavaScript-thread half of the promise bridge. create() pairs a promise with a
 * thread-safe function whose context is the deferred. A worker's deliver() queues the SettleJob
 * through that function once and releases it. call_js() takes the job back on the JavaScript
 * thread, releases its held references and settles. The shared TsfnCell lets the finalizer, the
 * destructor, abandon() and deliver() agree on whether the function may still be used, and each
 * releasing path swaps the handle to null.
 */
#include "frame/promise_js.hpp"

#include "frame/js_error_js.hpp"
#include "frame/values_js.hpp"

namespace kelvane::js {
namespace detail {

// A conversion that throws leaves the deferred unsettled, which keeps this noexcept for callers
// such as resolve_with's catch block.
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

DeferredPromise DeferredPromise::create(napi_env env) {
  DeferredPromise p;
  check(napi_create_promise(env, &p.deferred_, &p.promise_), "");
  napi_value name;
  if (napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name) != napi_ok) {
    p.abandon(env);
    fail(napi_generic_failure, "Failed to create async resource name of the deferred promise");
  }
  p.cell_ = std::make_shared<TsfnCell>();
  // The finalizer gets its own copy of the cell, so `finalized` can still be set after every
  // DeferredPromise is gone; the unique_ptr frees it if creation fails.
  auto finalize_hold = std::make_unique<std::shared_ptr<TsfnCell>>(p.cell_);
  // A max queue size of 0 means unbounded, and the initial thread count of 1 is the reference that
  // deliver() or the destructor gives back.
  const napi_status status =
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, finalize_hold.get(), &DeferredPromise::finalize,
                                      p.deferred_, &DeferredPromise::call_js, &p.cell_->tsfn);
  if (status != napi_ok) {
    p.abandon(env);
    fail(status, "Failed to create threadsafe function of the deferred promise");
  }
  (void)finalize_hold.release();  // the finalizer owns it now
  return p;
}

DeferredPromise::~DeferredPromise() {
  if (!cell_) return;
  std::shared_lock lock(cell_->mutex);
  if (cell_->tsfn && !cell_->finalized && !RuntimeSlot::exiting()) {
    napi_release_threadsafe_function(std::exchange(cell_->tsfn, nullptr), napi_tsfn_release);
  }
}

void DeferredPromise::finalize(napi_env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<TsfnCell>> cell(static_cast<std::shared_ptr<TsfnCell>*>(data));
  std::unique_lock lock((*cell)->mutex);
  (*cell)->finalized = true;
}

void DeferredPromise::abandon(napi_env env) {
  // Nobody sees this promise; resolving frees the deferred without an unhandled rejection.
  if (deferred_) {
    napi_value undefined_value;
    if (napi_get_undefined(env, &undefined_value) == napi_ok) napi_resolve_deferred(env, deferred_, undefined_value);
    deferred_ = nullptr;
  }
  if (cell_) {
    std::shared_lock lock(cell_->mutex);
    if (cell_->tsfn && !cell_->finalized) {
      napi_release_threadsafe_function(std::exchange(cell_->tsfn, nullptr), napi_tsfn_abort);
    }
  }
  promise_ = nullptr;
}

void DeferredPromise::deliver(std::unique_ptr<SettleJob> job) {
  if (!cell_) return;
  std::shared_lock lock(cell_->mutex);
  if (!cell_->tsfn || cell_->finalized) return;  // the environment is gone: nothing to settle
  // When the runtime is exiting or the call fails, job keeps ownership and is destroyed when
  // deliver returns, and the promise stays pending.
  if (!RuntimeSlot::exiting() && napi_call_threadsafe_function(cell_->tsfn, job.get(), napi_tsfn_blocking) == napi_ok) {
    (void)job.release();  // the JavaScript side owns it now
  }
  // Released whether or not the call succeeded, so the destructor later finds a null handle.
  napi_release_threadsafe_function(std::exchange(cell_->tsfn, nullptr), napi_tsfn_release);
}

void DeferredPromise::call_js(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<SettleJob> job(static_cast<SettleJob*>(data));
  // A null env means the queue is being drained at teardown, so the references are abandoned and
  // nothing is settled.
  if (!env) {
    job->held.abandon();
    return;
  }
  job->held.release(env);
  job->settle(env, static_cast<napi_deferred>(context));
}

}  // namespace detail

napi_value resolve_undefined(napi_env env) { return undefined(env); }

}  // namespace kelvane::js
