// JsThread: one JavaScript environment as seen from other threads. Native values that
// hold JavaScript references (byte views, errors carrying a JavaScript value, held
// call references) may be dropped on a runtime worker; their release is sent here and
// runs on the JavaScript thread. Once the environment is gone nothing runs any more:
// its references went with it. Uses an unreferenced thread-safe function, so it never
// keeps Node's event loop alive.
//
// JsValueRef: a strong reference to one JavaScript value (any value, primitives too),
// released on its JavaScript thread by whichever thread drops the last hold.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "frame/napi_js.hpp"
#include "frame/node_error.hpp"

namespace kelvane {

class JsThread {
 public:
  // JavaScript thread, at environment set-up.
  static std::shared_ptr<JsThread> create(napi_env env);

  napi_env env() const { return env_; }
  bool is_current() const { return std::this_thread::get_id() == thread_; }

  // Any thread. Runs fn(env) on the JavaScript thread: at once when called there,
  // otherwise queued. Dropped without running once the environment has ended.
  void run(std::function<void(napi_env)> fn);

  // JavaScript thread, at environment cleanup: nothing runs from now on.
  void close();

 private:
  JsThread(napi_env env) : env_(env), thread_(std::this_thread::get_id()) {}
  static void call_js(napi_env env, napi_value, void*, void* data);
  static void finalize(napi_env, void* data, void*);

  napi_env env_;
  std::thread::id thread_;
  std::mutex mutex_;
  bool open_ = true;
  napi_threadsafe_function tsfn_ = nullptr;
};

}  // namespace kelvane

namespace kelvane {

struct JsValueRef {
  JsValueRef(std::shared_ptr<JsThread> thread, napi_ref ref, bool boxed)
      : thread(std::move(thread)), ref(ref), boxed(boxed) {}
  JsValueRef(const JsValueRef&) = delete;
  JsValueRef& operator=(const JsValueRef&) = delete;
  ~JsValueRef();

  // JavaScript thread: the value.
  napi_value get(napi_env env) const;

  std::shared_ptr<JsThread> thread;
  napi_ref ref;
  bool boxed;  // the reference is on a one-element array holding the value
};

namespace js {

// The JsThread of this environment (set up by define_module or the test module).
const std::shared_ptr<JsThread>& js_thread(napi_env env);

// A strong reference on an object, function or symbol. Fails with the call's status
// and `message`.
std::shared_ptr<JsValueRef> reference_object(napi_env env, napi_value value, const char* message);
// A strong reference on any value, primitives included.
std::shared_ptr<JsValueRef> reference_any(napi_env env, napi_value value);

}  // namespace js
}  // namespace kelvane
