#include "kelvane/frame/js_thread_js.hpp"

#include "kelvane/frame/env_state_js.hpp"
#include "kelvane/frame/guard_js.hpp"
#include "kelvane/frame/runtime_slot.hpp"
#include "runtime/runtime.hpp"

namespace kelvane {

std::shared_ptr<JsThread> JsThread::create(napi_env env) {
  std::shared_ptr<JsThread> thread(new JsThread(env));
  napi_value name;
  js::check(napi_create_string_utf8(env, "kelvane_js_thread", NAPI_AUTO_LENGTH, &name),
            "Failed to create the resource name of the JavaScript thread's queue");
  // The finalizer's hold keeps the record alive until Node is done with the function.
  auto* hold = new std::shared_ptr<JsThread>(thread);
  const napi_status status = napi_create_threadsafe_function(
      env, nullptr, nullptr, name, 0, 1, hold, &JsThread::finalize, thread.get(), &JsThread::call_js, &thread->tsfn_);
  if (status != napi_ok) {
    delete hold;
    js::fail(status, "Failed to create the JavaScript thread's queue of the environment");
  }
  napi_unref_threadsafe_function(env, thread->tsfn_);
  // Node's own setImmediate, taken now whatever later replaces the global, and the one
  // function it is given to drain the rest of the queue.
  napi_value global, set_immediate, drain;
  napi_valuetype type = napi_undefined;
  if (napi_get_global(env, &global) == napi_ok &&
      napi_get_named_property(env, global, "setImmediate", &set_immediate) == napi_ok &&
      napi_typeof(env, set_immediate, &type) == napi_ok && type == napi_function) {
    auto* weak = new std::weak_ptr<JsThread>(thread);
    if (napi_create_function(env, "kelvaneDrain", NAPI_AUTO_LENGTH, &JsThread::drain_from_immediate, weak, &drain) ==
            napi_ok &&
        napi_add_finalizer(
            env, drain, weak, [](napi_env, void* data, void*) { delete static_cast<std::weak_ptr<JsThread>*>(data); },
            nullptr, nullptr) == napi_ok) {
      (void)napi_create_reference(env, set_immediate, 1, &thread->set_immediate_);
      (void)napi_create_reference(env, drain, 1, &thread->drain_);
    } else {
      delete weak;  // the function, if made, is never called
    }
  }
  return thread;
}

bool JsThread::is_open() const { return open_.load(std::memory_order_acquire) && !RuntimeSlot::exiting(); }

namespace {
// The JavaScript threads this runtime worker owes a wake-up at the end of its turn.
thread_local std::vector<std::shared_ptr<JsThread>> owed;
}  // namespace

bool JsThread::post(std::unique_ptr<JsJob> job, std::size_t bulk) {
  {
    std::lock_guard lock(mutex_);
    if (is_open()) {
      jobs_.push_back(std::move(job));
      if (bulk >= kBulkJob) {
        bulk_ += bulk;
      } else {
        urgent_ = true;
      }
      if (scheduled_) return true;  // the call on its way takes this job too
    }
  }
  if (job) return false;  // not queued: the job (and what it holds) goes here, outside the lock
  for (const auto& t : owed) {
    if (t.get() == this) return true;
  }
  if (owed.empty() && !kv::rt::at_turn_end(&JsThread::signal_owed)) {
    signal();  // not on a runtime worker: wake it now
    return true;
  }
  owed.push_back(shared_from_this());
  return true;
}

void JsThread::signal_owed() {
  auto due = std::move(owed);
  owed.clear();
  for (auto& t : due) t->signal(false);
}

void JsThread::signal(bool now) {
  bool arm = false;
  bool call = false;
  {
    std::lock_guard lock(mutex_);
    if (scheduled_ || jobs_.empty() || !is_open()) return;
    if (!now && !urgent_ && bulk_ < kWakeBytes) {
      // Only bulk data waits, and not much of it: more is likely on its way, and it can
      // go in the same wake-up. A timer bounds the wait.
      arm = !hold_timer_;
      hold_timer_ = true;
    } else {
      // Marked as on its way first; the call itself (a lock of Node's and an eventfd
      // write) is made outside the lock, which the JavaScript thread's drain and every
      // post take.
      scheduled_ = true;
      urgent_ = false;
      bulk_ = 0;
      call = true;
    }
  }
  if (call) {
    if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) == napi_ok) return;
    // Node refuses only once the function is closing: nothing queued will run.
    std::vector<std::unique_ptr<JsJob>> dropped;
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    dropped.swap(jobs_);
    return;
  }
  if (!arm) return;
  // The wake-up is due when the timer fires, or when it is dropped unfired (its runtime
  // ending): nothing waits for ever.
  struct Due {
    std::shared_ptr<JsThread> thread;
    explicit Due(std::shared_ptr<JsThread> t) : thread(std::move(t)) {}
    ~Due() {
      if (!thread) return;
      {
        std::lock_guard lock(thread->mutex_);
        thread->hold_timer_ = false;
      }
      thread->signal(true);
    }
  };
  if (!kv::rt::after(kHoldTime, [due = std::make_shared<Due>(shared_from_this())] {})) {
    {
      std::lock_guard lock(mutex_);
      hold_timer_ = false;
    }
    signal(true);
  }
}

void JsThread::keep_alive() {
  if (waited_on_++ == 0) napi_ref_threadsafe_function(env_, tsfn_);
}

void JsThread::let_go() {
  if (waited_on_ == 0) return;
  if (--waited_on_ == 0 && open_.load(std::memory_order_acquire)) napi_unref_threadsafe_function(env_, tsfn_);
}

std::shared_ptr<void> JsThread::on_close(std::function<void()> fn) {
  auto hold = std::make_shared<std::function<void()>>(std::move(fn));
  // Forget the ones whose holders are gone, now and then, so the list stays as long as
  // the live ones.
  if (on_close_.size() >= 16 && (on_close_.size() & (on_close_.size() - 1)) == 0) {
    std::erase_if(on_close_, [](const auto& weak) { return weak.expired(); });
  }
  on_close_.push_back(hold);
  return hold;
}

void JsThread::close() {
  open_.store(false, std::memory_order_release);
  auto closing = std::move(on_close_);
  on_close_.clear();
  for (auto& weak : closing) {
    if (auto fn = weak.lock()) (*fn)();
  }
}

void JsThread::call_js(napi_env env, napi_value, void* context, void*) {
  if (!env || RuntimeSlot::exiting()) return;
  static_cast<JsThread*>(context)->drain(env);
}

void JsThread::drain(napi_env env) {
  // Jobs queued while a batch runs are taken without another call of the function (the
  // wake-up stays marked as on its way meanwhile). The drain is bounded by time, not by
  // jobs: a slow callback must not keep timers, I/O and the collection of delivered data
  // waiting while a source that keeps up with JavaScript refills the queue. Once the
  // budget is spent (the job in progress finishes), the rest waits for the event loop.
  const auto deadline = std::chrono::steady_clock::now() + kDrainBudget;
  // Up to kJobsPerScope jobs share one handle scope (opening one costs an allocation):
  // what a job made is let go a few jobs later.
  struct Scope {
    napi_env env;
    napi_handle_scope scope = nullptr;
    std::size_t jobs = 0;
    void enter() {
      if (!scope && napi_open_handle_scope(env, &scope) != napi_ok) scope = nullptr;
    }
    void leave() {
      if (scope) napi_close_handle_scope(env, scope);
      scope = nullptr;
      jobs = 0;
    }
    void ran() {
      if (++jobs == kJobsPerScope) leave();
    }
    ~Scope() { leave(); }
  } scope{env};
  for (;;) {
    if (next_ == batch_.size()) {
      batch_.clear();
      next_ = 0;
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        scheduled_ = false;
        urgent_ = false;
        bulk_ = 0;
        return;
      }
      batch_.swap(jobs_);
    }
    while (next_ < batch_.size()) {
      if (!is_open()) {
        // The environment began to end: what is left goes without running.
        auto dropped = std::move(batch_);
        batch_.clear();
        next_ = 0;
        return;
      }
      auto job = std::move(batch_[next_++]);
      scope.enter();
      js::invoke_from_node(env, [&] { job->run(env); });
      job.reset();  // what it held goes now, in order
      scope.ran();
      if (std::chrono::steady_clock::now() >= deadline) {
        scope.leave();
        return yield(env);
      }
    }
  }
}

void JsThread::yield(napi_env env) {
  if (drain_after_loop_turn(env)) return;
  // Still marked as on its way: posts meanwhile ride along with this call.
  if (napi_call_threadsafe_function(tsfn_, nullptr, napi_tsfn_nonblocking) != napi_ok) {
    std::lock_guard lock(mutex_);
    scheduled_ = false;  // closing: finalize drops what is left
  }
}

// The data released by Node's event loop (freed ArrayBuffers' finalizers among it) goes
// only when the loop turns; a source that keeps up with JavaScript must not hold it off.
bool JsThread::drain_after_loop_turn(napi_env env) {
  napi_value global, set_immediate, drain, ignored;
  return set_immediate_ && drain_ && napi_get_reference_value(env, set_immediate_, &set_immediate) == napi_ok &&
         napi_get_reference_value(env, drain_, &drain) == napi_ok && napi_get_global(env, &global) == napi_ok &&
         napi_call_function(env, global, set_immediate, 1, &drain, &ignored) == napi_ok;
}

napi_value JsThread::drain_from_immediate(napi_env env, napi_callback_info info) {
  return js::invoke(env, [&]() -> napi_value {
    void* data = nullptr;
    if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) != napi_ok || !data) return nullptr;
    if (auto self = static_cast<std::weak_ptr<JsThread>*>(data)->lock()) {
      if (!RuntimeSlot::exiting()) self->drain(env);
    }
    return nullptr;
  });
}

void JsThread::finalize(napi_env env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<JsThread>> hold(static_cast<std::shared_ptr<JsThread>*>(data));
  js::invoke_from_node(env, [&] {
    for (napi_ref* ref : {&(*hold)->set_immediate_, &(*hold)->drain_}) {
      if (*ref) (void)napi_delete_reference(env, *ref);
      *ref = nullptr;
    }
    std::vector<std::unique_ptr<JsJob>> dropped = std::move((*hold)->batch_);
    (*hold)->batch_.clear();
    (*hold)->next_ = 0;
    (*hold)->open_.store(false, std::memory_order_release);
    {
      std::lock_guard lock((*hold)->mutex_);
      for (auto& job : (*hold)->jobs_) dropped.push_back(std::move(job));
      (*hold)->jobs_.clear();
    }
  });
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
