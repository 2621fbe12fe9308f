/*
 * Jobs from any thread reach the JavaScript thread through one thread-safe function. post appends
 * under a mutex and calls the function only when no call is pending; call_js swaps out the batch
 * and runs each job in its own handle scope. close() or finalize clear open_, after which jobs are
 * dropped. keep_alive and let_go count pending waiters to ref or unref the function, and
 * JsValueRef routes its reference deletion through run.
 */
#include "frame/js_thread_js.hpp"

#include "frame/env_state_js.hpp"
#include "frame/runtime_slot.hpp"

namespace kelvane {

// The function starts unreferenced, so an idle queue does not keep the event loop alive.
// keep_alive references it when needed.
std::shared_ptr<JsThread> JsThread::create(napi_env env) {
  std::shared_ptr<JsThread> thread(new JsThread(env));
  napi_value name;
  js::check(napi_create_string_utf8(env, "kelvane_js_thread", NAPI_AUTO_LENGTH, &name),
            "Failed to create the resource name of the JavaScript thread's queue");
  // The finalizer's hold keeps the record alive until Node is done with the function.
  auto* hold = new std::shared_ptr<JsThread>(thread);
  const napi_status status =
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, hold, &JsThread::finalize, thread.get(),
                                      &JsThread::call_js, &thread->tsfn_);
  if (status != napi_ok) {
    delete hold;
    js::fail(status, "Failed to create the JavaScript thread's queue of the environment");
  }
  napi_unref_threadsafe_function(env, thread->tsfn_);
  return thread;
}

bool JsThread::is_open() {
  std::lock_guard lock(mutex_);
  return open_ && !RuntimeSlot::exiting();
}

bool JsThread::post(std::unique_ptr<JsJob> job) {
  {
    std::lock_guard lock(mutex_);
    // When closed or exiting, the job is not appended. It is destroyed as `job` goes out of scope
    // and post returns false.
    if (open_ && !RuntimeSlot::exiting()) {
      jobs_.push_back(std::move(job));
      if (scheduled_) return true;  // the call on its way takes this job too
      if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) == napi_ok) {
        scheduled_ = true;
        return true;
      }
      // A failed call takes the job back, so jobs_ never holds a job no call_js will run.
      job = std::move(jobs_.back());
      jobs_.pop_back();
    }
  }
  // Not queued: the job (and what it holds) is dropped here, outside the lock.
  return false;
}

void JsThread::keep_alive() {
  // Only the first waiter refs the function, and the counter is not locked. For example, two
  // keep_alive calls followed by one let_go leave it referenced.
  if (waited_on_++ == 0) napi_ref_threadsafe_function(env_, tsfn_);
}

void JsThread::let_go() {
  // An unmatched let_go is ignored. The unref is skipped once the thread is closed.
  if (waited_on_ == 0) return;
  if (--waited_on_ == 0) {
    std::lock_guard lock(mutex_);
    if (open_) napi_unref_threadsafe_function(env_, tsfn_);
  }
}

void JsThread::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void JsThread::call_js(napi_env env, napi_value, void* context, void*) {
  if (!env || RuntimeSlot::exiting()) return;
  auto* self = static_cast<JsThread*>(context);
  std::vector<std::unique_ptr<JsJob>> batch;
  {
    std::lock_guard lock(self->mutex_);
    batch.swap(self->jobs_);
    self->scheduled_ = false;
  }
  for (auto& job : batch) {
    {
      std::lock_guard lock(self->mutex_);
      // open_ is checked before each job, so a close() made by an earlier job in the same batch
      // stops the rest.
      if (!self->open_) break;  // the environment began to end within this batch
    }
    napi_handle_scope scope = nullptr;
    const bool scoped = napi_open_handle_scope(env, &scope) == napi_ok;
    job->run(env);
    if (scoped) napi_close_handle_scope(env, scope);
    job.reset();  // what it held goes now, in order
  }
}

void JsThread::finalize(napi_env, void* data, void*) {
  // Takes ownership of the heap hold. The jobs are destroyed after the lock is released, and this
  // thread may hold the last reference to the JsThread.
  std::unique_ptr<std::shared_ptr<JsThread>> hold(static_cast<std::shared_ptr<JsThread>*>(data));
  std::vector<std::unique_ptr<JsJob>> dropped;
  {
    std::lock_guard lock((*hold)->mutex_);
    (*hold)->open_ = false;
    dropped.swap((*hold)->jobs_);
  }
}

JsValueRef::~JsValueRef() {
  // ref is captured by value. The deletion runs at once on the JavaScript thread or is queued from
  // other threads, and it is dropped once the environment has ended.
  thread->run([ref = ref](napi_env env) { napi_delete_reference(env, ref); });
}

napi_value JsValueRef::get(napi_env env) const {
  napi_value holder;
  js::check(napi_get_reference_value(env, ref, &holder), "Failed to get the value of a reference");
  if (!holder) js::fail(napi_generic_failure, "The referenced value is gone");
  // A boxed reference points at a one-element array, and the value is element 0.
  if (!boxed) return holder;
  napi_value value;
  js::check(napi_get_element(env, holder, 0, &value), "Failed to get the value of a reference");
  return value;
}

namespace js {

const std::shared_ptr<JsThread>& js_thread(napi_env env) { return env_state(env).thread; }

std::shared_ptr<JsValueRef> reference_object(napi_env env, napi_value value, const char* message) {
  napi_ref ref;
  check(napi_create_reference(env, value, 1, &ref), message);
  return std::make_shared<JsValueRef>(js_thread(env), ref, false);
}

// The value is wrapped in an array because reference_object covers only objects, functions and
// symbols, while this covers primitives too. get unwraps element 0.
std::shared_ptr<JsValueRef> reference_any(napi_env env, napi_value value) {
  napi_value holder;
  check(napi_create_array_with_length(env, 1, &holder), "Failed to create napi Array");
  check(napi_set_element(env, holder, 0, value), "Failed to set element with index `0`");
  napi_ref ref;
  check(napi_create_reference(env, holder, 1, &ref), "failed to create napi ref");
  return std::make_shared<JsValueRef>(js_thread(env), ref, true);
}

}  // namespace js
}  // namespace kelvane
