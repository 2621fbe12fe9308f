// JsThread: one JavaScript environment as seen from other threads. Work for the
// JavaScript thread (settling a promise, releasing a reference that a runtime worker
// dropped) is queued here and runs there, in the order it was queued. Workers append to
// one queue and wake the JavaScript thread only when the queue was idle, so a burst of
// jobs crosses threads in one thread-safe-function call and is drained in one go.
// Once the environment is gone nothing runs any more: its references went with it.
//
// The thread-safe function is unreferenced while nobody waits on it, so it keeps Node's
// event loop alive only between keep_alive() and the matching let_go() (a pending
// promise).
//
// JsValueRef: a strong reference to one JavaScript value (any value, primitives too),
// released on its JavaScript thread by whichever thread drops the last hold.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/napi_js.hpp"
#include "frame/node_error.hpp"

namespace kelvane {

// One piece of work for the JavaScript thread; it owns what it needs (move-only).
struct JsJob {
  virtual ~JsJob() = default;
  // JavaScript thread, inside a handle scope of its own.
  virtual void run(napi_env env) = 0;
};

class JsThread {
 public:
  // JavaScript thread, at environment set-up.
  static std::shared_ptr<JsThread> create(napi_env env);

  napi_env env() const { return env_; }
  bool is_current() const { return std::this_thread::get_id() == thread_; }

  // Any thread. Runs fn(env) on the JavaScript thread: at once when called there,
  // otherwise queued. Dropped without running once the environment has ended.
  template <typename F>
  void run(F fn) {
    if (!is_current()) {
      (void)post(std::move(fn));
    } else if (is_open()) {
      fn(env_);
    }
  }
  // Any thread. Always queues, even on the JavaScript thread (a promise settles in a
  // later turn, never inside the call that created it). False when the job was dropped
  // because the environment has ended.
  bool post(std::unique_ptr<JsJob> job);
  template <typename F>
  bool post(F fn) {
    struct Fn final : JsJob {
      explicit Fn(F f) : f(std::move(f)) {}
      void run(napi_env env) override { f(env); }
      F f;
    };
    return post(std::unique_ptr<JsJob>(new Fn(std::move(fn))));
  }

  // JavaScript thread: one more job that Node's event loop must wait for (a pending
  // promise); let_go() when it has run. The loop is kept alive while any is pending.
  void keep_alive();
  void let_go();

  // JavaScript thread, at environment cleanup: nothing runs from now on.
  void close();
  bool is_open();

 private:
  JsThread(napi_env env) : env_(env), thread_(std::this_thread::get_id()) {}
  static void call_js(napi_env env, napi_value, void* context, void*);
  static void finalize(napi_env, void* data, void*);

  napi_env env_;
  std::thread::id thread_;
  napi_threadsafe_function tsfn_ = nullptr;
  std::size_t waited_on_ = 0;  // JavaScript thread only

  std::mutex mutex_;
  bool open_ = true;
  bool scheduled_ = false;  // a call of the thread-safe function is on its way
  std::vector<std::unique_ptr<JsJob>> jobs_;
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
