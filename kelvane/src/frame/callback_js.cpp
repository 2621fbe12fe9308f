/*
 * Events from runtime threads are gathered into one deque under a mutex, and the JavaScript thread
 * is woken through a single thread-safe-function call only when no call is already on its way.
 * drain takes the whole batch, hands each event to the callback registered at its index, and
 * credits the delivered weight to the DeliveryBound; the bound may return a resume function for a
 * paused source. finalize marks the state aborted, drops what is still queued and deletes the
 * callback references. The detail half delivers to JavaScript: call_direct turns failures into
 * uncaught exceptions, and deliver_awaited chains then/catch on the callback's result so that a
 * shared ReplyCell answers the waiting side.
 */
#include "frame/callback_js.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include "frame/convert_js.hpp"
#include "frame/delivery_bound.hpp"
#include "frame/runtime_slot.hpp"

namespace kelvane::js {

// ---- EventQueue (the JsCallbackHandles of one source) ----

struct EventQueue::State {
  // index selects the entry in `callbacks`. weight is the payload bytes plus kEventOverhead: it is
  // charged to `bound` when queued and credited back when the event is delivered or taken back.
  struct Event {
    std::uint32_t index;
    std::unique_ptr<detail::EventBox> box;
    std::size_t weight;
  };

  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;
  bool aborted = false;
  bool scheduled = false;  // a call of the thread-safe function is on its way
  std::deque<Event> events;
  // Tracks the weight queued but not yet delivered. Its delivered() and abort() may return a
  // resume function, and every caller runs that function outside the mutex.
  DeliveryBound bound{kDeliveryHighMark, kDeliveryLowMark};
  std::vector<napi_ref> callbacks;  // JavaScript thread only, after set-up

  // JavaScript thread: the queued events, in order, each in a handle scope of its own.
  static void drain(napi_env env, napi_value, void* context, void*);
  // JavaScript thread: Node is done with the function (released, or the environment
  // ends). What is still queued is dropped; a paused source goes on.
  static void finalize(napi_env env, void* data, void*);
};

// The state is made first so the finalizer's hold and drain's raw context both point at it. A max
// queue size of 0 leaves Node's own queue unbounded; the initial thread count is 1.
std::shared_ptr<EventQueue> EventQueue::create(napi_env env) {
  std::shared_ptr<EventQueue> queue(new EventQueue());
  queue->state_ = std::make_shared<State>();
  napi_value name;
  check(napi_create_string_utf8(env, "kelvane_event_callback", NAPI_AUTO_LENGTH, &name), "");
  // The finalizer's own hold on the state outlives every holder of the queue.
  auto* hold = new std::shared_ptr<State>(queue->state_);
  const napi_status status = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, hold, &State::finalize,
                                                             queue->state_.get(), &State::drain, &queue->state_->tsfn);
  if (status != napi_ok) {
    delete hold;
    queue->state_->aborted = true;  // nothing to release
    fail(status, "");
  }
  return queue;
}

// Releases the one thread count taken at creation. The lock orders this against finalize, and the
// release is skipped when creation failed or finalize already set aborted, or while the runtime is
// exiting.
EventQueue::~EventQueue() {
  std::lock_guard lock(state_->mutex);
  if (!state_->aborted && !RuntimeSlot::exiting()) napi_release_threadsafe_function(state_->tsfn, napi_tsfn_release);
}

// JavaScript thread. The returned index is what queue() takes: the first function added is 0, the
// next 1. The strong reference (count 1) keeps the function alive until finalize deletes it.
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
  // Example: a 100-byte payload weighs 100 + kEventOverhead, and that same amount is credited back
  // later.
  const std::size_t weight = bytes + detail::kEventOverhead;
  napi_status status;
  std::function<void()> resume;
  {
    std::lock_guard lock(state_->mutex);
    // This is checked under the lock, so an event is never appended after finalize has swapped the
    // deque out.
    if (state_->aborted || RuntimeSlot::exiting()) {
      if (aborted) *aborted = true;
      return napi_closing;
    }
    state_->events.push_back(State::Event{index, std::move(box), weight});
    state_->bound.queued(weight);
    if (state_->scheduled) return napi_ok;  // the call on its way takes this event too
    // When this call fails, the event just appended is taken back off the tail and its weight is
    // credited again. The bound is therefore never left charged for an event no drain will see.
    status = napi_call_threadsafe_function(state_->tsfn, nullptr, napi_tsfn_nonblocking);
    if (status == napi_ok) {
      state_->scheduled = true;
      return napi_ok;
    }
    box = std::move(state_->events.back().box);
    state_->events.pop_back();
    resume = state_->bound.delivered(weight);
  }
  // Outside the lock: the box not queued is freed, a source paused on it goes on.
  box.reset();
  if (resume) resume();
  return status;
}

// Forwards to the bound and returns its answer. The resume function is later run by whichever of
// queue, drain or finalize gets it back from the bound.
bool EventQueue::pause(std::function<void()> resume) const {
  std::lock_guard lock(state_->mutex);
  return state_->bound.pause(resume);
}

// The weight the bound still counts as queued and not yet delivered.
std::size_t EventQueue::undelivered() const {
  std::lock_guard lock(state_->mutex);
  return state_->bound.held();
}

// The batch is swapped out under the lock, so producers can queue the next batch meanwhile.
// Clearing `scheduled` makes the next queue() call schedule a fresh call.
void EventQueue::State::drain(napi_env env, napi_value, void* context, void*) {
  auto* self = static_cast<State*>(context);
  std::deque<Event> batch;
  {
    std::lock_guard lock(self->mutex);
    batch.swap(self->events);
    self->scheduled = false;
  }
  if (!env) return;  // Node tears the function down: the events are dropped
  std::size_t delivered = 0;
  for (auto& event : batch) {
    napi_handle_scope scope = nullptr;
    // Each event gets its own scope, so handles made by one delivery do not pile up across a large
    // batch. If the scope cannot be opened, the event is still delivered.
    const bool scoped = napi_open_handle_scope(env, &scope) == napi_ok;
    napi_value callback = nullptr;
    // With an out-of-range index or a collected function, delivery is skipped. The box is still
    // freed and its weight still counted.
    if (event.index < self->callbacks.size() &&
        napi_get_reference_value(env, self->callbacks[event.index], &callback) == napi_ok && callback) {
      event.box->deliver(env, callback);
    }
    if (scoped) napi_close_handle_scope(env, scope);
    // Boxes are freed one by one, in queue order, before the next event is delivered.
    event.box.reset();
    delivered += event.weight;
  }
  std::function<void()> resume;
  {
    std::lock_guard lock(self->mutex);
    // The whole batch is credited in one call. The resume function runs after the lock is
    // released, so a resume that queues again does not deadlock on the non-recursive mutex.
    resume = self->bound.delivered(delivered);
  }
  if (resume) resume();
}

// Owns the heap hold and deletes it on return, which may free the state if no EventQueue remains.
// The dropped events are destroyed after the lock is released. References are deleted only when
// env is non-null.
void EventQueue::State::finalize(napi_env env, void* data, void*) {
  std::unique_ptr<std::shared_ptr<State>> hold(static_cast<std::shared_ptr<State>*>(data));
  State& state = **hold;
  std::deque<Event> dropped;
  std::function<void()> resume;
  {
    std::lock_guard lock(state.mutex);
    state.aborted = true;
    dropped.swap(state.events);
    resume = state.bound.abort();
  }
  if (env) {
    for (napi_ref ref : state.callbacks) napi_delete_reference(env, ref);
  }
  state.callbacks.clear();
  if (resume) resume();
}

}  // namespace kelvane::js

namespace kelvane::js::detail {

// ---- direct delivery ----

void call_direct(napi_env env, napi_value callback, const std::vector<napi_value>& args) {
  // The callback is called with `this` set to undefined.
  napi_value receiver;
  napi_get_undefined(env, &receiver);
  napi_value result;
  const napi_status status = napi_call_function(env, receiver, callback, args.size(), args.data(), &result);
  if (status == napi_ok) return;
  napi_value exception = nullptr;
  // A JavaScript throw is taken off the environment and re-raised as an uncaught exception.
  if (status == napi_pending_exception && napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    napi_fatal_exception(env, exception);
    return;
  }
  // Any C++ exception from building the Error is swallowed, so none escapes into the thread-safe
  // function's callback.
  try {
    napi_fatal_exception(env, make_error(env, status_from_number(status),
                                         "Call JavaScript callback failed in threadsafe function"));
  } catch (...) {
  }
}

// ---- awaited delivery ----

struct AwaitState {
  // Stored with release before the callback runs and read with acquire. This lets the waiting side
  // tell an event that was dropped before delivery from a promise collected without settling.
  std::atomic<bool> called{false};
};

std::shared_ptr<AwaitState> make_await_state() { return std::make_shared<AwaitState>(); }
bool was_called(const AwaitState& state) { return state.called.load(std::memory_order_acquire); }

namespace {

// Shared by the fulfil and reject functions and the promise `then` returned; the sender
// goes when the last of them is collected. JavaScript thread only.
struct ReplyCell {
  explicit ReplyCell(kv::rt::OneshotSender<BoolReply> s) : sender(std::move(s)) {}
  // This is a no-op once the sender is empty.
  void reply(BoolReply value) {
    if (!sender) return;
    (void)sender.send(std::move(value));
  }
  kv::rt::OneshotSender<BoolReply> sender;
};
using CellHold = std::shared_ptr<ReplyCell>;

// The finalizer used by attach and reply_function. Deleting the CellHold drops one hold on the
// cell.
void drop_hold(napi_env, void* data, void*) { delete static_cast<CellHold*>(data); }

// Ties a hold on the cell to a JavaScript object's life.
napi_status attach(napi_env env, napi_value object, const CellHold& cell) {
  // The hold is deleted here on failure, because no finalizer will ever run for it.
  auto* hold = new CellHold(cell);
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

void throw_with_code(napi_env env, napi_status status, const std::string& message) {
  try {
    napi_throw(env, make_error(env, status_from_number(status), message));
  } catch (...) {
  }
}

// Only the first argument is read. data is the CellHold passed in by reply_function. For example,
// a promise settling with 1 makes to_bool throw; the throw rejects p2, and on_rejected then
// replies with that error.
napi_value on_fulfilled(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value value = nullptr;
  void* data = nullptr;
  if (const auto s = napi_get_cb_info(env, info, &argc, &value, nullptr, &data); s != napi_ok || !data) {
    throw_with_code(env, s == napi_ok ? napi_generic_failure : s, "Get callback info from then callback failed");
    return nullptr;
  }
  auto& cell = *static_cast<CellHold*>(data);
  try {
    const bool answer = to_bool(env, value);
    cell->reply(answer);
  } catch (const NodeError& e) {
    // Rejects the promise `then` returned, so the reject function replies with it.
    throw_with_code(env, static_cast<napi_status>(e.status()), e.reason().empty() ? "Error in Promise.then" : e.reason());
    return nullptr;
  }
  napi_value result;
  napi_get_undefined(env, &result);
  return result;
}

// The rejection reason is converted by error_from_value and sent as the reply.
napi_value on_rejected(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value value = nullptr;
  void* data = nullptr;
  if (const auto s = napi_get_cb_info(env, info, &argc, &value, nullptr, &data); s != napi_ok || !data) {
    throw_with_code(env, s == napi_ok ? napi_generic_failure : s, "Get callback info from catch callback failed");
    return nullptr;
  }
  auto& cell = *static_cast<CellHold*>(data);
  try {
    cell->reply(error_from_value(env, value));
  } catch (const NodeError& e) {
    throw_with_code(env, static_cast<napi_status>(e.status()), e.reason().empty() ? "Error in Promise.catch" : e.reason());
    return nullptr;
  }
  napi_value result;
  napi_get_undefined(env, &result);
  return result;
}

// A function that replies through the cell; the function holds the cell while it lives.
napi_status reply_function(napi_env env, const char* name, napi_callback cb, const CellHold& cell,
                           napi_value* result) {
  // The function's data and its finalizer share this one heap hold.
  auto* hold = new CellHold(cell);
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
void chain(napi_env env, napi_value returned, const CellHold& cell) {
  // Each failing step clears any pending exception and replies with the step's status and message.
  // Nothing after that step runs.
  auto failed = [&](napi_status status, const char* message) { cell->reply(step_failure(env, status, message)); };
  constexpr const char* kNotThenable = "The callback must return a Promise: the value it returned has no `then` function";
  napi_valuetype type;
  if (const auto s = napi_typeof(env, returned, &type); s != napi_ok) {
    return failed(s, "Failed to read the type of the value the callback returned");
  }
  // A primitive cannot be thenable. For example, a callback that returns `true` directly gets
  // kNotThenable.
  if (type != napi_object && type != napi_function) return failed(napi_function_expected, kNotThenable);
  napi_value then_fn;
  if (const auto s = napi_get_named_property(env, returned, "then", &then_fn); s != napi_ok) {
    return failed(s, "Failed to get `then` of the value the callback returned");
  }
  if (!is_function(env, then_fn)) return failed(napi_function_expected, kNotThenable);
  napi_value fulfil;
  // The cell ends up held by fulfil, by p2 and by reject. The sender goes when the last of the
  // three is collected, and the waiting side then sees "channel closed".
  if (const auto s = reply_function(env, "fulfil", &on_fulfilled, cell, &fulfil); s != napi_ok) {
    return failed(s, "Failed to create the fulfil function");
  }
  napi_value p2;
  if (const auto s = napi_call_function(env, returned, then_fn, 1, &fulfil, &p2); s != napi_ok) {
    return failed(s, "Failed to call `then` of the value the callback returned");
  }
  if (const auto s = attach(env, p2, cell); s != napi_ok) {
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
  if (const auto s = reply_function(env, "reject", &on_rejected, cell, &reject); s != napi_ok) {
    return failed(s, "Failed to create the reject function");
  }
  napi_value ignored;
  // catch is attached to p2 rather than passed as then's second argument. This way a failure
  // thrown inside fulfil, such as a non-boolean result, also reaches reject.
  if (const auto s = napi_call_function(env, p2, catch_fn, 1, &reject, &ignored); s != napi_ok) {
    return failed(s, "Failed to call `catch` of the promise `then` returned");
  }
}

}  // namespace

void deliver_awaited(napi_env env, napi_value callback, std::vector<napi_value> args,
                     kv::rt::OneshotSender<BoolReply> reply, std::shared_ptr<AwaitState> state) {
  // Set before the call, so even a callback that throws counts as called.
  if (state) state->called.store(true, std::memory_order_release);
  // The cell is local. If no step attaches it to a function or promise, it dies on return and the
  // sender is dropped.
  auto cell = std::make_shared<ReplyCell>(std::move(reply));
  napi_value receiver;
  napi_get_undefined(env, &receiver);
  napi_value returned;
  const napi_status status = napi_call_function(env, receiver, callback, args.size(), args.data(), &returned);
  if (status != napi_ok) {
    // A thrown value becomes the reply. If nothing was thrown, the call's status is used.
    if (auto thrown = take_pending_exception(env)) return cell->reply(std::move(*thrown));
    return cell->reply(NodeError(status_from_number(status), "Call JavaScript callback failed in threadsafe function"));
  }
  chain(env, returned, cell);
}

}  // namespace kelvane::js::detail
