// The event callback bridge: JavaScript callbacks that runtime threads call, error-first.
//
// An EventQueue carries the events of one source (a session's ten callbacks, an agent
// stream's read callback) to the JavaScript thread, in the order they were raised, across
// all its callbacks. Its events go through the environment's one FIFO (JsThread), behind
// whatever was queued before them and ahead of what comes after (a call's settlement
// included); the JavaScript thread is woken once per batch (see js_thread_js.hpp). The
// queue keeps Node's event loop alive until its last holder drops it and its last event
// has been delivered; once the environment ends, events are dropped silently. A
// callback that throws becomes an uncaught exception in Node.
//
// Flow control: the queue counts what its undelivered events hold (payload bytes plus a
// fixed overhead per event). pause() keeps a resume function while that count is above
// a high mark and calls it once JavaScript has drained the queue below a low mark, or
// once the environment ends.
//
// JsCallback<Args...> is a JsCallbackHandle: a shared hold on a queue and the index of
// one callback on it. call(args...) from any thread queues callback(null, args...)
// without blocking. Each argument type has its JavaScript form: std::uint32_t a number,
// std::string a string, Bytes (or SharedBytes) a new Uint8Array that takes the bytes
// over (or holds their block; a few bytes are copied), Instance<T> a
// new instance of its class, std::optional<NodeError> null or the error's value.
//
// AwaitedBoolCallback<T> calls callback(null, instance) and waits for the boolean that
// the promise it returns settles with (the host-key check).
#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/js_error_js.hpp"
#include "kelvane/frame/js_thread_js.hpp"
#include "kelvane/frame/napi_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "runtime/oneshot.hpp"

namespace kelvane {

using Bytes = std::vector<std::uint8_t>;

// A native value on its way to becoming a new instance of its class.
template <typename T>
struct Instance {
  const ClassInfo* cls;
  T value;
};
template <typename T>
Instance<T> instance(const ClassInfo& cls, T value) {
  return Instance<T>{&cls, std::move(value)};
}

// The answer of an awaited callback: its boolean, or why there is none.
using BoolReply = std::variant<bool, NodeError>;

namespace js {

inline napi_value to_js(napi_env env, std::uint32_t value) { return from_u32(env, value); }
inline napi_value to_js(napi_env env, const std::string& value) { return from_string(env, value); }
inline napi_value to_js(napi_env env, Bytes value) { return uint8_array(env, std::move(value)); }
inline napi_value to_js(napi_env env, kv::rt::SharedBytes value) { return uint8_array(env, std::move(value)); }
inline napi_value to_js(napi_env env, std::optional<NodeError> error) {
  return error ? error_held_value(env, *error) : null(env);
}
template <typename T>
napi_value to_js(napi_env env, Instance<T> value) {
  return wrap(env, *value.cls, std::move(value.value));
}

class EventQueue;

namespace detail {

struct EventQueueState;

// One queued event, a job of the environment's FIFO; running it delivers it, and the
// FIFO frees it.
struct EventBox : JsJob {
  // JavaScript thread: calls the box's callback, then counts the box as delivered.
  void run(napi_env env) final;
  // JavaScript thread.
  virtual void deliver(napi_env env, napi_value callback) = 0;

  std::shared_ptr<EventQueueState> queue;  // set when queued
  std::uint32_t index = 0;
  std::size_t weight = 0;
};

// Counted for every event on top of its payload bytes.
inline constexpr std::size_t kEventOverhead = 128;

// The payload bytes among an event's values.
inline std::size_t payload_bytes(const Bytes& b) { return b.size(); }
inline std::size_t payload_bytes(const kv::rt::SharedBytes& b) { return b.size(); }
template <typename T>
std::size_t payload_bytes(const T&) {
  return 0;
}

}  // namespace detail

// What undelivered events of one queue may hold before its source is asked to stop
// reading, and where the source may go on again.
inline constexpr std::size_t kDeliveryHighMark = 4u << 20;
inline constexpr std::size_t kDeliveryLowMark = 1u << 20;

class EventQueue {
 public:
  // JavaScript thread. Fails with the call's status and an empty message.
  static std::shared_ptr<EventQueue> create(napi_env env);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;
  // Any thread: once the events queued so far are delivered, the callbacks go and the
  // queue stops keeping Node's event loop alive.
  ~EventQueue();

  // JavaScript thread: adds `function` as a callback and returns its index. Fails with
  // the status Node-API gives a thread-safe function over a non-function (InvalidArg)
  // and an empty message.
  std::uint32_t add(napi_env env, napi_value function);

  // Any thread, never blocks: queues the box for callback `index` (napi_ok), or drops
  // it once the environment has ended (napi_closing, *aborted set). `bytes` counts
  // towards the flow-control bound.
  napi_status queue(std::uint32_t index, std::unique_ptr<detail::EventBox> box, std::size_t bytes,
                    bool* aborted = nullptr) const;

  // Any thread. True when the undelivered events are above the high mark: `resume` is
  // then kept and called once, on the JavaScript thread, when they have been drained
  // below the low mark (or when the environment ends). False otherwise (`resume` is
  // dropped).
  bool pause(std::function<void()> resume) const;
  // Any thread: what the undelivered events count now.
  std::size_t undelivered() const;

  using State = detail::EventQueueState;

 private:
  EventQueue() = default;
  std::shared_ptr<State> state_;
  std::shared_ptr<void> on_close_;  // the environment's end aborts the queue
};

namespace detail {

// What the waiting side of an awaited call learns besides the reply: whether the
// callback was called at all.
struct AwaitState;
std::shared_ptr<AwaitState> make_await_state();
bool was_called(const AwaitState& state);

// JavaScript thread: calls the callback with `this` undefined; a throw becomes an
// uncaught exception, any other failure an uncaught Error.
void call_direct(napi_env env, napi_value callback, std::size_t argc, const napi_value* argv);

// JavaScript thread: calls the callback, then chains then/catch on what it returned,
// and replies once with its boolean or a failure.
void deliver_awaited(napi_env env, napi_value callback, std::size_t argc, const napi_value* argv,
                     kv::rt::OneshotSender<BoolReply> reply, const std::shared_ptr<AwaitState>& state);

// Inside a catch block, while making an event's arguments: the value that stands for the
// failure (what JavaScript threw, if anything, else the exception caught).
napi_value args_failure(napi_env env);

// Fills `argv` by `fill`, which returns how many arguments it made; when that fails,
// `argv` holds the failure's value alone. The arguments live on the caller's stack.
template <std::size_t N, typename Fill>
std::size_t event_args(napi_env env, std::array<napi_value, N>& argv, Fill&& fill) {
  try {
    return fill();
  } catch (...) {
    argv[0] = args_failure(env);
    return 1;
  }
}

}  // namespace detail

template <typename... Args>
class JsCallback {
 public:
  JsCallback() = default;

  // JavaScript thread: a callback on `queue`, or on a queue of its own when none is
  // given. Fails as EventQueue::add does, or as EventQueue::create.
  static JsCallback create(napi_env env, napi_value function, std::shared_ptr<EventQueue> queue = nullptr) {
    JsCallback cb;
    cb.queue_ = queue ? std::move(queue) : EventQueue::create(env);
    cb.index_ = cb.queue_->add(env, function);
    return cb;
  }

  // Any thread: queues callback(null, args...).
  void call(Args... args) const {
    if (!queue_) return;
    const std::size_t bytes = (std::size_t{0} + ... + detail::payload_bytes(args));
    queue_->queue(index_, std::make_unique<Box>(std::tuple<Args...>(std::move(args)...)), bytes);
  }
  // Any thread: queues callback(error).
  void call_error(NodeError error) const {
    if (queue_) queue_->queue(index_, std::make_unique<Box>(std::move(error)), 0);
  }

  explicit operator bool() const { return static_cast<bool>(queue_); }
  // Drops this hold (the last one releases the queue's function).
  void reset() { queue_.reset(); }

 private:
  struct Box final : detail::EventBox {
    explicit Box(std::tuple<Args...> a) : args(std::move(a)) {}
    explicit Box(NodeError e) : error(std::move(e)) {}
    void deliver(napi_env env, napi_value callback) override {
      std::array<napi_value, 1 + sizeof...(Args)> argv{};
      const std::size_t argc = detail::event_args(env, argv, [&] {
        if (error) {
          argv[0] = error_to_js_value(env, *error);
          return std::size_t{1};
        }
        argv[0] = null(env);
        std::size_t n = 1;
        std::apply([&](auto&... a) { ((argv[n++] = to_js(env, std::move(a))), ...); }, args);
        return n;
      });
      detail::call_direct(env, callback, argc, argv.data());
    }
    std::tuple<Args...> args;
    std::optional<NodeError> error;
  };

  std::shared_ptr<EventQueue> queue_;
  std::uint32_t index_ = 0;
};

// The deliveries as JavaScript sees them.
using OptionalErrorCallback = JsCallback<std::optional<NodeError>>;                          // (null, null | error)
using StringCallback = JsCallback<std::string>;                                              // (null, text)
using BufferCallback = JsCallback<Bytes>;                                                    // (null, data)
using ChannelDataCallback = JsCallback<std::uint32_t, kv::rt::SharedBytes>;                  // (null, channelId, data)
using ExtendedDataCallback = JsCallback<std::uint32_t, std::uint32_t, kv::rt::SharedBytes>;  // (null, id, code, data)
using ChannelIdCallback = JsCallback<std::uint32_t>;                                         // (null, channelId)
template <typename Channel>
using NewChannelCallback = JsCallback<Instance<Channel>>;  // (null, channel)
template <typename Channel>
using X11Callback = JsCallback<Instance<Channel>, std::string, std::uint32_t>;
template <typename Channel>
using ForwardedTcpipCallback = JsCallback<Instance<Channel>, std::string, std::uint32_t, std::string, std::uint32_t>;

template <typename T>
class AwaitedBoolCallback {
 public:
  AwaitedBoolCallback() = default;

  // JavaScript thread; fails as JsCallback::create does.
  static AwaitedBoolCallback create(napi_env env, napi_value function, std::shared_ptr<EventQueue> queue = nullptr) {
    AwaitedBoolCallback cb;
    cb.queue_ = queue ? std::move(queue) : EventQueue::create(env);
    cb.index_ = cb.queue_->add(env, function);
    return cb;
  }

  // Any thread: queues callback(null, instance); the answer goes to `reply` (a failure
  // when the callback throws, returns no thenable, or its promise rejects or settles
  // with a non-boolean). If the call is not queued the payload and `reply` are dropped
  // and the failure is returned: Closing with an empty message once the handle is
  // aborted, else "Threadsafe function call_async failed" with the call's status.
  std::optional<NodeError> call_with_reply(Instance<T> payload, kv::rt::OneshotSender<BoolReply> reply,
                                           std::shared_ptr<detail::AwaitState> state = nullptr) const {
    if (!queue_) return NodeError(Status::Closing, "");
    auto box = std::make_unique<Box>(std::move(payload), std::move(reply), std::move(state));
    bool aborted = false;
    const napi_status status = queue_->queue(index_, std::move(box), 0, &aborted);
    if (aborted) return NodeError(Status::Closing, "");
    if (status != napi_ok) return NodeError(status_from_number(status), "Threadsafe function call_async failed");
    return std::nullopt;
  }

  // Runtime task: the callback's boolean. Throws NodeError: the failure reply itself;
  // the failure of call_with_reply when it cannot be queued; "Receive value
  // from threadsafe function sender failed" when the call was dropped before the
  // callback ran (environment teardown); "channel closed" when the promise it returned
  // was collected without settling.
  asio::awaitable<bool> call(Instance<T> payload) const {
    auto [sender, receiver] = kv::rt::oneshot<BoolReply>();
    auto state = detail::make_await_state();
    if (auto failure = call_with_reply(std::move(payload), std::move(sender), state)) throw std::move(*failure);
    auto reply = co_await receiver.recv();
    if (!reply) {
      if (!detail::was_called(*state)) {
        throw NodeError(Status::GenericFailure, "Receive value from threadsafe function sender failed");
      }
      throw NodeError(Status::GenericFailure, "channel closed");
    }
    if (auto* failure = std::get_if<NodeError>(&*reply)) throw std::move(*failure);
    co_return std::get<bool>(*reply);
  }

  explicit operator bool() const { return static_cast<bool>(queue_); }
  void reset() { queue_.reset(); }

 private:
  struct Box final : detail::EventBox {
    Box(Instance<T> p, kv::rt::OneshotSender<BoolReply> r, std::shared_ptr<detail::AwaitState> s)
        : payload(std::move(p)), reply(std::move(r)), state(std::move(s)) {}
    void deliver(napi_env env, napi_value callback) override {
      std::array<napi_value, 2> argv{};
      const std::size_t argc = detail::event_args(env, argv, [&] {
        argv[0] = null(env);
        argv[1] = to_js(env, std::move(payload));
        return std::size_t{2};
      });
      detail::deliver_awaited(env, callback, argc, argv.data(), std::move(reply), state);
    }
    Instance<T> payload;
    kv::rt::OneshotSender<BoolReply> reply;
    std::shared_ptr<detail::AwaitState> state;
  };

  std::shared_ptr<EventQueue> queue_;
  std::uint32_t index_ = 0;
};

}  // namespace js
}  // namespace kelvane
