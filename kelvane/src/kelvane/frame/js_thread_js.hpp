// JsThread: one JavaScript environment as seen from other threads, and its one FIFO of
// work for the JavaScript thread: settling promises, delivering the events of every
// session and agent stream, releasing references that runtime workers dropped. Jobs run
// there in the order they were queued, whoever queued them, so an event queued before a
// call's result is delivered before that call's promise settles.
//
// Crossing threads costs a wake-up of the JavaScript thread (an eventfd write and an
// epoll return). A job queued on a runtime worker wakes it only at the end of the
// worker's current turn, so a reader pass that raises a hundred events, or a call that
// settles among them, wakes it once; a job queued anywhere else wakes it at once. While
// a wake-up is on its way, new jobs ride along with it, and one call of the thread-safe
// function drains everything queued by then, a few milliseconds at a time: between two
// such slices Node's event loop turns (timers, I/O, finalizers), however slow the jobs.
// Once the environment is gone nothing runs any more: its references went with it.
//
// The thread-safe function is unreferenced while nobody waits on it, so it keeps Node's
// event loop alive only between keep_alive() and the matching let_go() (a pending
// promise, a live event queue).
//
// JsValueRef: a strong reference to one JavaScript value (any value, primitives too),
// released on its JavaScript thread by whichever thread drops the last hold.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kelvane/frame/napi_js.hpp"
#include "kelvane/frame/node_error.hpp"

namespace kelvane {

// One piece of work for the JavaScript thread; it owns what it needs (move-only).
struct JsJob {
  virtual ~JsJob() = default;
  // JavaScript thread, inside a handle scope that it may share with the jobs just before
  // and after it; a failure escaping it is an uncaught exception (invoke_from_node), and
  // the jobs after it still run.
  virtual void run(napi_env env) = 0;
};

class JsThread : public std::enable_shared_from_this<JsThread> {
 public:
  // How long one drain of the queue runs jobs (plus the job in progress) before the
  // event loop gets its turn.
  static constexpr std::chrono::milliseconds kDrainBudget{3};
  // Jobs that run in one handle scope.
  static constexpr std::size_t kJobsPerScope = 32;
  // A data event of at least kBulkJob payload bytes (a message of a transfer) may wait
  // until kWakeBytes of them are queued, or kHoldTime has passed, before the JavaScript
  // thread is woken: a transfer then wakes it once per 32 messages of 32 KiB rather than
  // once per message (each wake-up costs the worker an eventfd write and the JavaScript
  // thread a context switch, and the fewer the wake-ups, the more of the events' own
  // work, a stream's writes say, goes out in one piece). The bound stays well below the
  // delivery high mark (callback_js.hpp), at which reading pauses. Anything else wakes
  // it at the end of the worker's turn.
  static constexpr std::size_t kBulkJob = 16 * 1024;
  static constexpr std::size_t kWakeBytes = 1024 * 1024;
  static constexpr std::chrono::microseconds kHoldTime{2000};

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
  // `bulk`: the payload bytes of a data event, which may wait a moment for others to
  // share its wake-up (see kWakeBytes).
  bool post(std::unique_ptr<JsJob> job, std::size_t bulk = 0);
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
  // promise, a live event queue); let_go() when it is done. The loop is kept alive while
  // any is pending.
  void keep_alive();
  void let_go();

  // JavaScript thread: `on_close` runs once when the environment ends (close()), unless
  // the returned hold has been dropped before. For what must not wait for a delivery
  // that will never come (a source paused until JavaScript catches up).
  std::shared_ptr<void> on_close(std::function<void()> on_close);

  // JavaScript thread, at environment cleanup: nothing runs from now on, and the
  // on_close functions run.
  void close();
  bool is_open() const;

 private:
  JsThread(napi_env env) : env_(env), thread_(std::this_thread::get_id()) {}
  // Wakes the JavaScript thread unless a wake-up is on its way or nothing is queued; at
  // a worker's turn end (`now` false) only when something other than bulk data waits,
  // or kWakeBytes of it, else once kHoldTime has passed.
  void signal(bool now = true);
  // Runtime worker, at the end of its turn: the wake-ups it owes.
  static void signal_owed();
  static void call_js(napi_env env, napi_value, void* context, void*);
  // JavaScript thread: runs queued jobs until the queue is empty or the budget is spent.
  void drain(napi_env env);
  // JavaScript thread: the drain goes on once Node's event loop has turned.
  void yield(napi_env env);
  static void finalize(napi_env, void* data, void*);
  // JavaScript thread: the rest of the queue runs from an immediate, after Node's event
  // loop has turned (a new call of the thread-safe function can run in the same turn).
  bool drain_after_loop_turn(napi_env env);
  static napi_value drain_from_immediate(napi_env env, napi_callback_info info);

  napi_env env_;
  std::thread::id thread_;
  napi_threadsafe_function tsfn_ = nullptr;
  napi_ref set_immediate_ = nullptr;  // Node's own, taken at set-up (JavaScript thread only)
  napi_ref drain_ = nullptr;          // what it is given: drain_from_immediate
  std::size_t waited_on_ = 0;         // JavaScript thread only
  // JavaScript thread only: jobs taken from the queue, run from next_ on.
  std::vector<std::unique_ptr<JsJob>> batch_;
  std::size_t next_ = 0;
  std::atomic<bool> open_{true};

  std::mutex mutex_;
  bool scheduled_ = false;  // a call of the thread-safe function is on its way
  // Since the last wake-up: whether a job other than bulk data was queued, the bulk
  // bytes queued, and whether a timer will wake the thread.
  bool urgent_ = false;
  std::size_t bulk_ = 0;
  bool hold_timer_ = false;
  std::vector<std::unique_ptr<JsJob>> jobs_;
  std::vector<std::weak_ptr<std::function<void()>>> on_close_;  // JavaScript thread only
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
