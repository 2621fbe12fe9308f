#include "frame/js_thread_js.hpp"

#include "frame/env_state_js.hpp"
#include "frame/runtime_slot.hpp"

namespace kelvane {
namespace {
using Job = std::function<void(napi_env)>;
}  // namespace

std::shared_ptr<JsThread> JsThread::create(napi_env env) {
  std::shared_ptr<JsThread> thread(new JsThread(env));
  napi_value name;
  js::check(napi_create_string_utf8(env, "kelvane_release", NAPI_AUTO_LENGTH, &name),
            "Failed to create the resource name of the release queue");
  // The finalizer's hold keeps the record alive until Node is done with the function.
  auto* hold = new std::shared_ptr<JsThread>(thread);
  const napi_status status =
      napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, hold, &JsThread::finalize, nullptr,
                                      &JsThread::call_js, &thread->tsfn_);
  if (status != napi_ok) {
    delete hold;
    js::fail(status, "Failed to create the release queue of the environment");
  }
  napi_unref_threadsafe_function(env, thread->tsfn_);
  return thread;
}

void JsThread::run(std::function<void(napi_env)> fn) {
  if (is_current()) {
    bool open;
    {
      std::lock_guard lock(mutex_);
      open = open_;
    }
    if (open && !RuntimeSlot::exiting()) fn(env_);
    return;
  }
  auto job = std::make_unique<Job>(std::move(fn));
  {
    std::lock_guard lock(mutex_);
    if (open_ && !RuntimeSlot::exiting() &&
        napi_call_threadsafe_function(tsfn_, job.get(), napi_tsfn_nonblocking) == napi_ok) {
      (void)job.release();
      return;
    }
  }
  // Not queued: the job (and what it holds) is dropped here, outside the lock.
}

void JsThread::close() {
  std::lock_guard lock(mutex_);
  open_ = false;
}

void JsThread::call_js(napi_env env, napi_value, void*, void* data) {
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  if (env && !RuntimeSlot::exiting()) (*job)(env);
}

void JsThread::finalize(napi_env, void* data, void*) {
  auto* hold = static_cast<std::shared_ptr<JsThread>*>(data);
  (*hold)->close();
  delete hold;
}

JsValueRef::~JsValueRef() {
  thread->run([ref = ref](napi_env env) { napi_delete_reference(env, ref); });
}

napi_value JsValueRef::get(napi_env env) const {
  napi_value holder;
  js::check(napi_get_reference_value(env, ref, &holder), "Failed to get the value of a reference");
  if (!holder) js::fail(napi_generic_failure, "The referenced value is gone");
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
