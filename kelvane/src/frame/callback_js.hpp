// The event callback bridge: a JavaScript callback that runtime threads call, error-first.
//
// JsCallback<Args...> is a JsCallbackHandle: a shared hold on one thread-safe function
// around the callback. call(args...) from any thread queues callback(null, args...)
// without blocking; the handle keeps Node's event loop alive until its last holder
// drops it, and once Node has finalized the function (environment teardown) calls are
// dropped silently. A callback that throws becomes an uncaught exception in Node.
// Each argument type has its JavaScript form: std::uint32_t a number, std::string a
// string, Bytes a new Uint8Array that takes the bytes over, Instance<T> a new instance
// of its class, std::optional<NodeError> null or the error's value.
//
// AwaitedBoolCallback<T> calls callback(null, instance) and waits for the boolean that
// the promise it returns settles with (the host-key check).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "frame/addon_error.hpp"
#include "frame/class_js.hpp"
#include "frame/js_error_js.hpp"
#include "frame/napi_js.hpp"
#include "frame/values_js.hpp"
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
inline napi_value to_js(napi_env env, std::string value) { return from_string(env, value); }
inline napi_value to_js(napi_env env, Bytes value) { return uint8_array(env, std::move(value)); }
inline napi_value to_js(napi_env env, std::optional<NodeError> error) {
  return error ? error_held_value(env, *error) : null(env);
}
template <typename T>
napi_value to_js(napi_env env, Instance<T> value) {
  return wrap(env, *value.cls, std::move(value.value));
}

namespace detail {

// One queued event; the delivery frees it. JavaScript thread.
struct EventBox {
  virtual ~EventBox() = default;
  virtual void deliver(napi_env env, napi_value callback) = 0;
};

// The shared record behind a handle (its JsCallbackHandle).
class CallbackRecord {
 public:
  // JavaScript thread. Fails with the call's status and an empty message.
  static std::shared_ptr<CallbackRecord> create(napi_env env, napi_value function);
  CallbackRecord(const CallbackRecord&) = delete;
  CallbackRecord& operator=(const CallbackRecord&) = delete;
  // Any thread: releases the function unless it was aborted.
  ~CallbackRecord();

  // Any thread, never blocks: queues the box (napi_ok), or drops it once the handle is
  // aborted (*aborted set) or when the queue refuses it (that call's status).
  napi_status queue(std::unique_ptr<EventBox> box, bool* aborted = nullptr) const;

  struct State {
    std::shared_mutex mutex;
    bool aborted = false;
    napi_threadsafe_function tsfn = nullptr;
  };

 private:
  CallbackRecord() = default;
  static void call_js(napi_env env, napi_value callback, void*, void* data);
  static void finalize(napi_env, void* data, void*);

  std::shared_ptr<State> state_;
};

// What the waiting side of an awaited call learns besides the reply: whether the
// callback was called at all.
struct AwaitState;
std::shared_ptr<AwaitState> make_await_state();
bool was_called(const AwaitState& state);

// JavaScript thread: calls the callback with `this` undefined; a throw becomes an
// uncaught exception, any other failure an uncaught Error.
void call_direct(napi_env env, napi_value callback, const std::vector<napi_value>& args);

// JavaScript thread: calls the callback, then chains then/catch on what it returned,
// and replies once with its boolean or a failure.
void deliver_awaited(napi_env env, napi_value callback, std::vector<napi_value> args,
                     kv::rt::OneshotSender<BoolReply> reply, std::shared_ptr<AwaitState> state);

// The arguments made by `make_args`; when that fails, the failure's value alone.
template <typename MakeArgs>
std::vector<napi_value> event_args(napi_env env, MakeArgs&& make_args) {
  try {
    return make_args();
  } catch (...) {
    auto failure = error_from_exception(std::current_exception(), "Panic in event delivery");
    if (auto pending = take_pending_exception(env)) failure = std::move(*pending);
    return {error_held_value(env, failure)};
  }
}

}  // namespace detail

template <typename... Args>
class JsCallback {
 public:
  JsCallback() = default;

  // JavaScript thread. Fails (NodeError with the call's status and an empty message)
  // when `function` is not a function.
  static JsCallback create(napi_env env, napi_value function) {
    JsCallback cb;
    cb.record_ = detail::CallbackRecord::create(env, function);
    return cb;
  }

  // Any thread: queues callback(null, args...).
  void call(Args... args) const {
    if (record_) record_->queue(std::make_unique<Box>(std::tuple<Args...>(std::move(args)...)));
  }
  // Any thread: queues callback(error).
  void call_error(NodeError error) const {
    if (record_) record_->queue(std::make_unique<Box>(std::move(error)));
  }

  explicit operator bool() const { return static_cast<bool>(record_); }
  // Drops this hold (the last one releases the function).
  void reset() { record_.reset(); }

 private:
  struct Box final : detail::EventBox {
    explicit Box(std::tuple<Args...> a) : args(std::move(a)) {}
    explicit Box(NodeError e) : error(std::move(e)) {}
    void deliver(napi_env env, napi_value callback) override {
      auto argv = detail::event_args(env, [&] {
        if (error) return std::vector<napi_value>{error_to_js_value(env, *error)};
        std::vector<napi_value> out{null(env)};
        std::apply([&](auto&... a) { (out.push_back(to_js(env, std::move(a))), ...); }, args);
        return out;
      });
      detail::call_direct(env, callback, argv);
    }
    std::tuple<Args...> args;
    std::optional<NodeError> error;
  };

  std::shared_ptr<detail::CallbackRecord> record_;
};

// The deliveries as JavaScript sees them.
using OptionalErrorCallback = JsCallback<std::optional<NodeError>>;  // (null, null | error)
using StringCallback = JsCallback<std::string>;                      // (null, text)
using BufferCallback = JsCallback<Bytes>;                            // (null, data)
using ChannelDataCallback = JsCallback<std::uint32_t, Bytes>;        // (null, channelId, data)
using ExtendedDataCallback = JsCallback<std::uint32_t, std::uint32_t, Bytes>;  // (null, id, code, data)
using ChannelIdCallback = JsCallback<std::uint32_t>;                 // (null, channelId)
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
  static AwaitedBoolCallback create(napi_env env, napi_value function) {
    AwaitedBoolCallback cb;
    cb.record_ = detail::CallbackRecord::create(env, function);
    return cb;
  }

  // Any thread: queues callback(null, instance); the answer goes to `reply` (a failure
  // when the callback throws, returns no thenable, or its promise rejects or settles
  // with a non-boolean). If the call is not queued the payload and `reply` are dropped
  // and the failure is returned: Closing with an empty message once the handle is
  // aborted, else "Threadsafe function call_async failed" with the call's status.
  std::optional<NodeError> call_with_reply(Instance<T> payload, kv::rt::OneshotSender<BoolReply> reply,
                                           std::shared_ptr<detail::AwaitState> state = nullptr) const {
    if (!record_) return NodeError(Status::Closing, "");
    auto box = std::make_unique<Box>(std::move(payload), std::move(reply), std::move(state));
    bool aborted = false;
    const napi_status status = record_->queue(std::move(box), &aborted);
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

  explicit operator bool() const { return static_cast<bool>(record_); }
  void reset() { record_.reset(); }

 private:
  struct Box final : detail::EventBox {
    Box(Instance<T> p, kv::rt::OneshotSender<BoolReply> r, std::shared_ptr<detail::AwaitState> s)
        : payload(std::move(p)), reply(std::move(r)), state(std::move(s)) {}
    void deliver(napi_env env, napi_value callback) override {
      auto argv = detail::event_args(env, [&] { return std::vector<napi_value>{null(env), to_js(env, std::move(payload))}; });
      detail::deliver_awaited(env, callback, std::move(argv), std::move(reply), std::move(state));
    }
    Instance<T> payload;
    kv::rt::OneshotSender<BoolReply> reply;
    std::shared_ptr<detail::AwaitState> state;
  };

  std::shared_ptr<detail::CallbackRecord> record_;
};

}  // namespace js
}  // namespace kelvane
