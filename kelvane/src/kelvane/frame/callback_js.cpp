#include "kelvane/frame/callback_js.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/delivery_bound.hpp"
#include "kelvane/frame/runtime_slot.hpp"

namespace kelvane::js {

// ---- EventQueue (the JsCallbackHandles of one source) ----

namespace detail {

struct EventQueueState {
  std::shared_ptr<JsThread> thread;
  std::mutex mutex;
  bool aborted = false;
  DeliveryBound bound{kDeliveryHighMark, kDeliveryLowMark};
  std::vector<napi_ref> callbacks;  // JavaScript thread only, after set-up

  // Any thread: nothing is queued from now on, and a paused source goes on.
  void abort() {
    std::function<void()> resume;
    {
      std::lock_guard lock(mutex);
      aborted = true;
      resume = bound.abort();
    }
    if (resume) resume();
  }
};

void EventBox::run(napi_env env) {
  napi_value callback = nullptr;
  if (index < queue->callbacks.size() && napi_get_reference_value(env, queue->callbacks[index], &callback) == napi_ok &&
      callback) {
    deliver(env, callback);
  }
  std::function<void()> resume;
  {
    std::lock_guard lock(queue->mutex);
    resume = queue->bound.delivered(weight);
  }
  if (resume) resume();
}

}  // namespace detail

std::shared_ptr<EventQueue> EventQueue::create(napi_env env) {
  std::shared_ptr<EventQueue> queue(new EventQueue());
  auto state = std::make_shared<State>();
  state->thread = js_thread(env);
  queue->state_ = std::move(state);
  queue->state_->thread->keep_alive();
  queue->on_close_ = queue->state_->thread->on_close([weak = std::weak_ptr<State>(queue->state_)] {
    if (auto live = weak.lock()) live->abort();
  });
  return queue;
}

EventQueue::~EventQueue() {
  on_close_.reset();
  if (!state_ || !state_->thread) return;  // creation failed before the queue kept the loop
  // Behind every event of this queue: the callbacks go, and the loop may end, once
  // those have been delivered. Nothing to do once the environment has ended.
  (void)state_->thread->post([state = state_](napi_env env) {
    for (napi_ref ref : state->callbacks) napi_delete_reference(env, ref);
    state->callbacks.clear();
    state->thread->let_go();
  });
}

std::uint32_t EventQueue::add(napi_env env, napi_value function) {
  napi_valuetype type;
  check(napi_typeof(env, function, &type), "");
  if (type != napi_function) fail(napi_invalid_arg, "");
  napi_ref ref;
  check(napi_create_reference(env, function, 1, &ref), "");
  std::lock_guard lock(state_->mutex);
  state_->callbacks.push_back(ref);
  return static_cast<std::uint32_t>(state_->callbacks.size() - 1);
}

napi_status EventQueue::queue(std::uint32_t index, std::unique_ptr<detail::EventBox> box, std::size_t bytes,
                              bool* aborted) const {
  const std::size_t weight = bytes + detail::kEventOverhead;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->aborted || RuntimeSlot::exiting()) {
      if (aborted) *aborted = true;
      return napi_closing;
    }
    state_->bound.queued(weight);
  }
  box->queue = state_;
  box->index = index;
  box->weight = weight;
  if (state_->thread->post(std::unique_ptr<JsJob>(std::move(box)), bytes)) return napi_ok;
  // The environment has ended: the box was dropped, and a source paused on it goes on.
  std::function<void()> resume;
  {
    std::lock_guard lock(state_->mutex);
    resume = state_->bound.delivered(weight);
  }
  if (resume) resume();
  if (aborted) *aborted = true;
  return napi_closing;
}

bool EventQueue::pause(std::function<void()> resume) const {
  std::lock_guard lock(state_->mutex);
  return state_->bound.pause(resume);
}

std::size_t EventQueue::undelivered() const {
  std::lock_guard lock(state_->mutex);
  return state_->bound.held();
}

}  // namespace kelvane::js

namespace kelvane::js::detail {

// ---- direct delivery ----

napi_value args_failure(napi_env env) {
  auto failure = error_from_exception(std::current_exception(), "Panic in event delivery");
  if (auto pending = take_pending_exception(env)) failure = std::move(*pending);
  return error_held_value(env, failure);
}

void call_direct(napi_env env, napi_value callback, std::size_t argc, const napi_value* argv) {
  napi_value receiver;
  napi_get_undefined(env, &receiver);
  napi_value result;
  const napi_status status = napi_call_function(env, receiver, callback, argc, argv, &result);
  if (status == napi_ok) return;
  napi_value exception = nullptr;
  if (status == napi_pending_exception && napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    napi_fatal_exception(env, exception);
    return;
  }
  try {
    napi_fatal_exception(
        env, make_error(env, status_from_number(status), "Call JavaScript callback failed in threadsafe function"));
  } catch (...) {
  }
}

// ---- awaited delivery ----

struct AwaitState {
  std::atomic<bool> called{false};
};

std::shared_ptr<AwaitState> make_await_state() { return std::make_shared<AwaitState>(); }
bool was_called(const AwaitState& state) { return state.called.load(std::memory_order_acquire); }

namespace {

// Shared by the fulfil and reject functions and the promise `then` returned; the sender
// goes when the last of them is collected. JavaScript thread only.
struct ReplySlot {
  explicit ReplySlot(kv::rt::OneshotSender<BoolReply> s) : sender(std::move(s)) {}
  void reply(BoolReply value) {
    if (!sender) return;
    (void)sender.send(std::move(value));
  }
  kv::rt::OneshotSender<BoolReply> sender;
};
using SlotHold = std::shared_ptr<ReplySlot>;

void drop_hold(napi_env, void* data, void*) { delete static_cast<SlotHold*>(data); }

// Ties a hold on the slot to a JavaScript object's life.
napi_status attach(napi_env env, napi_value object, const SlotHold& slot) {
  auto* hold = new SlotHold(slot);
  const napi_status status = napi_add_finalizer(env, object, hold, &drop_hold, nullptr, nullptr);
  if (status != napi_ok) delete hold;
  return status;
}

// A failure of one step of the chain: the step's status and a message naming it. What
// the step threw, if anything, is cleared: the reply stands for it.
NodeError step_failure(napi_env env, napi_status status, const char* message) {
  (void)take_pending_exception(env);
  return NodeError(status_from_number(status), message);
}

// The reply slot a fulfil or reject function was made with, and the value it is called
// with; `what` names the failure to read them.
std::pair<napi_value, ReplySlot*> reply_args(napi_env env, napi_callback_info info, const char* what) {
  std::size_t argc = 1;
  napi_value value = nullptr;
  void* data = nullptr;
  const napi_status s = napi_get_cb_info(env, info, &argc, &value, nullptr, &data);
  if (s != napi_ok || !data) fail(s == napi_ok ? napi_generic_failure : s, what);
  return {value, static_cast<SlotHold*>(data)->get()};
}

// JavaScript thread: replies with the boolean the promise fulfilled with. Anything else
// throws, which rejects the promise `then` returned, so the reject function replies.
napi_value on_fulfilled(napi_env env, napi_callback_info info) {
  return invoke(env, [&] {
    const auto [value, slot] = reply_args(env, info, "Get callback info from then callback failed");
    slot->reply(to_bool(env, value));
    return undefined(env);
  });
}

// JavaScript thread: replies with the value the promise rejected with.
napi_value on_rejected(napi_env env, napi_callback_info info) {
  return invoke(env, [&] {
    const auto [value, slot] = reply_args(env, info, "Get callback info from catch callback failed");
    slot->reply(error_from_value(env, value));
    return undefined(env);
  });
}

// A function that replies through the slot; the function holds the slot while it lives.
napi_status reply_function(napi_env env, const char* name, napi_callback cb, const SlotHold& slot, napi_value* result) {
  auto* hold = new SlotHold(slot);
  napi_status status = napi_create_function(env, name, NAPI_AUTO_LENGTH, cb, hold, result);
  if (status != napi_ok) {
    delete hold;
    return status;
  }
  status = napi_add_finalizer(env, *result, hold, &drop_hold, nullptr, nullptr);
  if (status != napi_ok) delete hold;
  return status;
}

bool is_function(napi_env env, napi_value value) {
  napi_valuetype type;
  return napi_typeof(env, value, &type) == napi_ok && type == napi_function;
}

// Chains then/catch on the callback's return value; the first failing step replies.
void chain(napi_env env, napi_value returned, const SlotHold& slot) {
  auto failed = [&](napi_status status, const char* message) { slot->reply(step_failure(env, status, message)); };
  constexpr const char* kNotThenable =
      "The callback must return a Promise: the value it returned has no `then` function";
  napi_valuetype type;
  if (const auto s = napi_typeof(env, returned, &type); s != napi_ok) {
    return failed(s, "Failed to read the type of the value the callback returned");
  }
  if (type != napi_object && type != napi_function) return failed(napi_function_expected, kNotThenable);
  napi_value then_fn;
  if (const auto s = napi_get_named_property(env, returned, "then", &then_fn); s != napi_ok) {
    return failed(s, "Failed to get `then` of the value the callback returned");
  }
  if (!is_function(env, then_fn)) return failed(napi_function_expected, kNotThenable);
  napi_value fulfil;
  if (const auto s = reply_function(env, "fulfil", &on_fulfilled, slot, &fulfil); s != napi_ok) {
    return failed(s, "Failed to create the fulfil function");
  }
  napi_value p2;
  if (const auto s = napi_call_function(env, returned, then_fn, 1, &fulfil, &p2); s != napi_ok) {
    return failed(s, "Failed to call `then` of the value the callback returned");
  }
  if (const auto s = attach(env, p2, slot); s != napi_ok) {
    return failed(s, "Failed to attach the reply to the promise `then` returned");
  }
  napi_value catch_fn;
  if (const auto s = napi_get_named_property(env, p2, "catch", &catch_fn); s != napi_ok) {
    return failed(s, "Failed to get `catch` of the promise `then` returned");
  }
  if (!is_function(env, catch_fn)) {
    return failed(napi_function_expected, "The promise `then` returned has no `catch` function");
  }
  napi_value reject;
  if (const auto s = reply_function(env, "reject", &on_rejected, slot, &reject); s != napi_ok) {
    return failed(s, "Failed to create the reject function");
  }
  napi_value ignored;
  if (const auto s = napi_call_function(env, p2, catch_fn, 1, &reject, &ignored); s != napi_ok) {
    return failed(s, "Failed to call `catch` of the promise `then` returned");
  }
}

}  // namespace

void deliver_awaited(napi_env env, napi_value callback, std::size_t argc, const napi_value* argv,
                     kv::rt::OneshotSender<BoolReply> reply, const std::shared_ptr<AwaitState>& state) {
  if (state) state->called.store(true, std::memory_order_release);
  auto slot = std::make_shared<ReplySlot>(std::move(reply));
  napi_value receiver;
  napi_get_undefined(env, &receiver);
  napi_value returned;
  const napi_status status = napi_call_function(env, receiver, callback, argc, argv, &returned);
  if (status != napi_ok) {
    if (auto thrown = take_pending_exception(env)) return slot->reply(std::move(*thrown));
    return slot->reply(NodeError(status_from_number(status), "Call JavaScript callback failed in threadsafe function"));
  }
  chain(env, returned, slot);
}

}  // namespace kelvane::js::detail
