// kelvane_test_native: the frame as the tests see it. Two classes (Probe, Other), every
// conversion, error construction and throwing, an asynchronous method per body
// outcome, event emission of every delivery kind from runtime workers, and the awaited
// boolean call. Exports are registered through the same ExportRegistry as kelvane's.
// JavaScript thread (event bodies and async bodies on runtime workers).
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "error/io_error.hpp"
#include "kelvane/agent/enums.hpp"
#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/callback_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/export_registry_js.hpp"
#include "kelvane/frame/js_error_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/runtime_slot.hpp"
#include "kelvane/frame/test_hooks_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/key/enums.hpp"
#include "kelvane/client/client_handler_js.hpp"
#include "runtime/oneshot.hpp"
#include "stream/byte_stream.hpp"

namespace kelvane::test_native {
namespace {

inline constexpr ClassInfo kProbe{"Probe", "kelvane_test::Probe", 0x5eb1c0a5e0000001ULL, 0x7e57000000000001ULL};
inline constexpr ClassInfo kOther{"Other", "kelvane_test::Other", 0x5eb1c0a5e0000002ULL, 0x7e57000000000002ULL};

struct ProbeValue {
  std::uint32_t id;
};
struct OtherValue {
  std::uint32_t id;
};

// Runs `body` as a detached task on a runtime worker.
void on_worker(std::function<asio::awaitable<void>()> body) {
  RuntimeSlot::instance().spawn(
      [&](const asio::any_io_executor& ex) { asio::co_spawn(ex, std::move(body), asio::detached); });
}

asio::awaitable<void> sleep_ms(std::uint32_t ms) {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::use_awaitable);
}

napi_value make_probe(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    return js::wrap(call.env(), kProbe, ProbeValue{js::to_u32(call.env(), call.arg(0))});
  });
}

napi_value make_other(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    return js::wrap(call.env(), kOther, OtherValue{js::to_u32(call.env(), call.arg(0))});
  });
}

// probeId(probe): the required recover.
napi_value probe_id(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    return js::from_u32(call.env(), call.recover_arg<ProbeValue>(0, kProbe).id);
  });
}

// probeIdOptional(probe?): the optional recover; null when absent.
napi_value probe_id_optional(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto* probe = js::recover_optional<ProbeValue>(call.env(), call.arg(0), kProbe);
    return probe ? js::from_u32(call.env(), probe->id) : js::null(call.env());
  });
}

// Probe.prototype.id(): a synchronous member.
napi_value probe_method_id(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0,
                    [](js::Call& call) { return js::from_u32(call.env(), call.unwrap_this<ProbeValue>(kProbe).id); });
}

// Probe.prototype.later(outcome, ms?): an asynchronous member whose body ends as asked.
napi_value probe_method_later(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    const std::uint32_t id = call.hold_this<ProbeValue>(kProbe).id;
    const std::string outcome = js::to_string(call.env(), call.arg(0));
    const std::uint32_t ms = js::optional(call.env(), call.arg(1), js::to_u32).value_or(0);
    return js::start(
        call,
        [id, outcome, ms]() -> asio::awaitable<std::uint32_t> {
          if (ms) co_await sleep_ms(ms);
          if (outcome == "node") throw NodeError(Status::StringExpected, "made by the body");
          if (outcome == "io") throw kv::stream::StreamError(kv::err::IoError::os(ECONNREFUSED));
          if (outcome == "literal") throw Panic("a fixed panic text");
          if (outcome == "runtime") throw Panic("assembled at run time for " + std::to_string(id));
          if (outcome == "std") throw std::runtime_error("not for JavaScript");
          co_return id;
        },
        [outcome](napi_env e, std::uint32_t value) -> napi_value {
          if (outcome == "resolver") throw NodeError(Status::NumberExpected, "the resolver failed");
          return js::from_u32(e, value);
        });
  });
}

// Probe.prototype.withOther(other): holds `this` and a class-typed argument.
napi_value probe_method_with_other(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    const std::uint32_t mine = call.hold_this<ProbeValue>(kProbe).id;
    const std::uint32_t theirs = call.hold_arg<OtherValue>(0, kOther).id;
    return js::start(
        call, [=]() -> asio::awaitable<std::uint32_t> { co_return mine * 1000 + theirs; },
        [](napi_env e, std::uint32_t v) { return js::from_u32(e, v); });
  });
}

// rejectWith(value): a body failing with a NodeError that carries a JavaScript value.
napi_value reject_with(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    NodeError error(Status::GenericFailure, "carried", js::reference_any(call.env(), call.arg(0)));
    return js::start(
        call,
        [error]() -> asio::awaitable<void> {
          throw error;
          co_return;
        },
        js::resolve_undefined);
  });
}

// Each conversion of convert(): the native value of `v`, back to JavaScript.
struct Conversion {
  std::string_view kind;
  napi_value (*convert)(napi_env e, napi_value v);
};
const Conversion kConversions[] = {
    {"u32", [](napi_env e, napi_value v) { return js::from_u32(e, js::to_u32(e, v)); }},
    {"u16", [](napi_env e, napi_value v) { return js::from_u32(e, js::to_u16(e, v)); }},
    {"i32", [](napi_env e, napi_value v) { return js::from_i32(e, js::to_i32(e, v)); }},
    {"bool", [](napi_env e, napi_value v) { return js::from_bool(e, js::to_bool(e, v)); }},
    {"string", [](napi_env e, napi_value v) { return js::from_string(e, js::to_string(e, v)); }},
    {"stringArray", [](napi_env e, napi_value v) { return js::from_string_array(e, js::to_string_array(e, v)); }},
    {"bytes",
     [](napi_env e, napi_value v) {
       const ByteView view = js::to_bytes(e, v);
       return js::uint8_array(e, Bytes(view.bytes().begin(), view.bytes().end()));
     }},
    {"enum",
     [](napi_env e, napi_value v) { return js::from_i32(e, js::to_enum(e, v, agent::enums::AgentConnectionKind)); }},
    {"optionalEnum",
     [](napi_env e, napi_value v) {
       auto value = js::to_optional_enum(e, v, key::enums::HashAlgorithm);
       return value ? js::from_i32(e, *value) : js::null(e);
     }},
    {"optionalString",
     [](napi_env e, napi_value v) {
       auto value = js::optional(e, v, js::to_string);
       return value ? js::from_string(e, *value) : js::null(e);
     }},
    {"optionalU16",
     [](napi_env e, napi_value v) {
       auto value = js::optional(e, v, js::to_u16);
       return value ? js::from_u32(e, *value) : js::null(e);
     }},
};

// convert(kind, value): the native value converted back for inspection.
napi_value convert(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) -> napi_value {
    napi_env e = call.env();
    const std::string kind = js::to_string(e, call.arg(0));
    napi_value v = call.arg(1);
    const auto* conversion = std::find_if(std::begin(kConversions), std::end(kConversions),
                                          [&](const Conversion& x) { return x.kind == kind; });
    if (conversion == std::end(kConversions)) throw NodeError(Status::InvalidArg, "unknown conversion " + kind);
    return conversion->convert(e, v);
  });
}

// holdBytes(array): keeps a view of the array on a worker for a while, then drops it
// there; resolves with the sum of its bytes read on the worker.
napi_value hold_bytes(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    ByteView view = js::to_bytes(call.env(), call.arg(0));
    const std::uint32_t ms = js::to_u32(call.env(), call.arg(1));
    return js::start(
        call,
        [view = std::move(view), ms]() mutable -> asio::awaitable<std::uint32_t> {
          co_await sleep_ms(ms);
          std::uint32_t sum = 0;
          for (auto b : view.bytes()) sum += b;
          view = ByteView();  // released from this worker
          co_return sum;
        },
        [](napi_env e, std::uint32_t v) { return js::from_u32(e, v); });
  });
}

napi_value error_value(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    const auto status = status_from_number(js::to_i32(call.env(), call.arg(0)));
    return js::error_to_js_value(call.env(), NodeError(status, js::to_string(call.env(), call.arg(1))));
  });
}

napi_value throw_error(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) -> napi_value {
    const auto status = status_from_number(js::to_i32(call.env(), call.arg(0)));
    throw NodeError(status, js::to_string(call.env(), call.arg(1)));
  });
}

// throwAfterPending(): an exception is pending when our error is thrown.
napi_value throw_after_pending(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) -> napi_value {
    napi_throw_error(call.env(), nullptr, "thrown first");
    throw NodeError(Status::GenericFailure, "thrown second");
  });
}

// passThrough(value): a NodeError holding the value, made into its JavaScript value.
napi_value pass_through(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    NodeError error(Status::GenericFailure, "wrapped", js::reference_any(call.env(), call.arg(0)));
    return js::error_to_js_value(call.env(), error);
  });
}

// addonError(kind): a synchronous member failing with an AddonError.
napi_value addon_error(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) -> napi_value {
    const std::string kind = js::to_string(call.env(), call.arg(0));
    if (kind == "io") throw kv::stream::StreamError(kv::err::IoError::os(ECONNREFUSED));
    if (kind == "node") throw AddonError(NodeError(Status::Closing, "node variant"));
    if (kind == "literal") throw Panic("sync fixed text");
    throw std::logic_error("hidden");
  });
}

// failOnJsThread(message): a job of the environment's queue that fails with a NodeError
// when it runs on the JavaScript thread.
napi_value fail_on_js_thread(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    std::string message = js::to_string(call.env(), call.arg(0));
    (void)js::js_thread(call.env())->post([message = std::move(message)](napi_env) {
      throw NodeError(Status::GenericFailure, message);
    });
    return js::undefined(call.env());
  });
}

// n bytes of a fixed pattern, for the events of emit().
Bytes pattern_bytes(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return b;
}

// The events of each kind of emit(), to the callback `fn`; `count` says how many where
// the kind takes a count.
void emit_data(napi_env e, napi_value fn, std::uint32_t count) {
  on_worker([cb = js::ChannelDataCallback::create(e, fn), count]() -> asio::awaitable<void> {
    for (std::uint32_t i = 0; i < count; ++i) {
      // In a block, as a session's payloads are.
      const Bytes b = pattern_bytes(i);
      auto block = kv::rt::BlockRef::take(b.size());
      std::copy(b.begin(), b.end(), block.data());
      const std::span<const std::uint8_t> in_block(block.data(), b.size());
      cb.call(i, kv::rt::SharedBytes(std::move(block), in_block));
    }
    co_return;
  });
}
void emit_bulk_data(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  // One data event of a transfer's size, and nothing after it.
  on_worker([cb = js::ChannelDataCallback::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(9, kv::rt::SharedBytes(pattern_bytes(64 * 1024)));
    co_return;
  });
}
void emit_extended(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::ExtendedDataCallback::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(3, 1, kv::rt::SharedBytes(pattern_bytes(5)));
    co_return;
  });
}
void emit_id(napi_env e, napi_value fn, std::uint32_t count) {
  on_worker([cb = js::ChannelIdCallback::create(e, fn), count]() -> asio::awaitable<void> {
    for (std::uint32_t i = 0; i < count; ++i) cb.call(i);
    co_return;
  });
}
void emit_string(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::StringCallback::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(std::string("banner\0with nul", 15));
    co_return;
  });
}
void emit_buffer(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::BufferCallback::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(pattern_bytes(4096));
    cb.call(Bytes());
    co_return;
  });
}
void emit_disconnect(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::OptionalErrorCallback::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(std::nullopt);
    cb.call(AddonError(AddonError::Kind::Io, kv::err::IoError::of_kind(kv::err::ErrorKind::UnexpectedEof).debug())
                .to_js_error());
    co_return;
  });
}
void emit_disconnect_value(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  // A NodeError that holds a JavaScript value (here: the callback itself).
  NodeError held(Status::GenericFailure, "held", js::reference_any(e, fn));
  on_worker([cb = js::OptionalErrorCallback::create(e, fn), held]() -> asio::awaitable<void> {
    cb.call(held);
    co_return;
  });
}
void emit_new_channel(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::NewChannelCallback<ProbeValue>::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(instance(kProbe, ProbeValue{41}));
    co_return;
  });
}
void emit_forwarded(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::ForwardedTcpipCallback<ProbeValue>::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(instance(kProbe, ProbeValue{42}), "10.0.0.1", 8080, "192.0.2.7", 50000);
    co_return;
  });
}
void emit_x11(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::X11Callback<ProbeValue>::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(instance(kProbe, ProbeValue{43}), "127.0.0.1", 6010);
    co_return;
  });
}
void emit_error_first(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  on_worker([cb = js::ChannelIdCallback::create(e, fn)]() -> asio::awaitable<void> {
    cb.call_error(NodeError(Status::Cancelled, "an error payload"));
    co_return;
  });
}
void emit_unknown_class(napi_env e, napi_value fn, std::uint32_t /*count*/) {
  // A conversion that fails on the JavaScript thread: the class is not defined here.
  static constexpr ClassInfo kMissing{"Missing", "kelvane_test::Missing", 1, 2};
  on_worker([cb = js::NewChannelCallback<ProbeValue>::create(e, fn)]() -> asio::awaitable<void> {
    cb.call(instance(kMissing, ProbeValue{0}));
    co_return;
  });
}
void emit_later(napi_env e, napi_value fn, std::uint32_t count) {
  // One event after `count` milliseconds: the handle keeps the process alive meanwhile.
  on_worker([cb = js::ChannelIdCallback::create(e, fn), count]() -> asio::awaitable<void> {
    co_await sleep_ms(count);
    cb.call(count);
  });
}

struct Emitter {
  std::string_view kind;
  void (*emit)(napi_env e, napi_value fn, std::uint32_t count);
};
const Emitter kEmitters[] = {
    {"data", emit_data},
    {"bulkData", emit_bulk_data},
    {"extended", emit_extended},
    {"id", emit_id},
    {"string", emit_string},
    {"buffer", emit_buffer},
    {"disconnect", emit_disconnect},
    {"disconnectValue", emit_disconnect_value},
    {"newChannel", emit_new_channel},
    {"forwarded", emit_forwarded},
    {"x11", emit_x11},
    {"errorFirst", emit_error_first},
    {"unknownClass", emit_unknown_class},
    {"later", emit_later},
};

// emit(kind, callback): events of one delivery kind, made and sent on a runtime worker.
napi_value emit(napi_env env, napi_callback_info info) {
  return js::method(env, info, 3, [](js::Call& call) -> napi_value {
    napi_env e = call.env();
    const std::string kind = js::to_string(e, call.arg(0));
    napi_value fn = call.arg(1);
    const std::uint32_t count = js::optional(e, call.arg(2), js::to_u32).value_or(1);
    const auto* emitter =
        std::find_if(std::begin(kEmitters), std::end(kEmitters), [&](const Emitter& x) { return x.kind == kind; });
    if (emitter == std::end(kEmitters)) throw NodeError(Status::InvalidArg, "unknown event kind " + kind);
    emitter->emit(e, fn, count);
    return js::undefined(e);
  });
}

// handlerFlood(callbacks, count, size): a ClientHandler over ten callbacks (the array, in
// connect's order), driven the way a session drives it: before each data event it asks
// pause_reading and, when told to stop, waits for the resume; then `count` data events
// on channel 7 (`size` bytes of value i), then end of file and close. Resolves with
// [pauses, the most the handler's queue held undelivered when asked].
napi_value handler_flood(napi_env env, napi_callback_info info) {
  return js::method(env, info, 3, [](js::Call& call) {
    napi_env e = call.env();
    auto fn = [&](std::size_t i) {
      napi_value f;
      js::check(napi_get_element(e, call.arg(0), static_cast<std::uint32_t>(i), &f), "Failed to get an array element");
      return f;
    };
    auto callbacks = ClientCallbacks::create(e, fn);
    auto queue = callbacks.queue;
    auto [abandoned_tx, abandoned_rx] = kv::rt::oneshot<StartAbandoned>();
    auto handler = std::make_shared<ClientHandler>(std::move(callbacks), std::move(abandoned_rx));
    const std::uint32_t count = js::to_u32(e, call.arg(1));
    const std::uint32_t size = js::to_u32(e, call.arg(2));
    return js::start(
        call,
        [handler, queue, count, size]() -> asio::awaitable<std::vector<double>> {
          double pauses = 0;
          std::size_t most = 0;
          for (std::uint32_t i = 0; i < count; ++i) {
            auto [tx, rx] = kv::rt::oneshot<bool>();
            auto sender = std::make_shared<kv::rt::OneshotSender<bool>>(std::move(tx));
            most = std::max(most, queue->undelivered());
            if (handler->pause_reading([sender] { (void)sender->send(true); })) {
              ++pauses;
              (void)co_await rx.recv();
            }
            auto block = kv::rt::BlockRef::take(size);
            std::fill_n(block.data(), size, static_cast<std::uint8_t>(i));
            handler->channel_data(7, std::span<const std::uint8_t>(block.data(), size), block);
          }
          handler->channel_eof(7);
          handler->channel_close(7);
          co_return std::vector<double>{pauses, static_cast<double>(most)};
        },
        [](napi_env e2, std::vector<double> v) {
          return js::array_of(e2, v.size(), [&](std::size_t i) { return js::from_f64(e2, v[i]); });
        });
  });
}

// eventThenSettle(callback): on a runtime worker, an event for `callback` (id 7), then
// the settlement of the returned promise (8). Returns once both are queued, so that they
// wait for the JavaScript thread together.
napi_value event_then_settle(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto cb = js::ChannelIdCallback::create(call.env(), call.arg(0));
    auto resolve = [](napi_env e, std::uint32_t v) { return js::from_u32(e, v); };
    auto job = std::make_unique<js::detail::Outcome<std::uint32_t, decltype(resolve)>>(resolve);
    auto deferred = js::detail::DeferredPromise::create(call.env());
    const napi_value promise = deferred.promise();
    std::promise<void> queued;
    RuntimeSlot::instance().spawn([&](const asio::any_io_executor& ex) {
      asio::co_spawn(
          ex,
          [cb, job = std::move(job), deferred = std::move(deferred), &queued]() mutable -> asio::awaitable<void> {
            cb.call(7);
            job->value.emplace(8);
            deferred.deliver(std::move(job));
            queued.set_value();
            co_return;
          },
          asio::detached);
    });
    queued.get_future().wait();
    return promise;
  });
}

// hostKey(callback, id): the awaited call, through the promise bridge: resolves with
// the callback's boolean or rejects with why there is none.
napi_value host_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    auto cb = js::AwaitedBoolCallback<ProbeValue>::create(call.env(), call.arg(0));
    const std::uint32_t id = js::to_u32(call.env(), call.arg(1));
    return js::start(
        call,
        [cb = std::move(cb), id]() -> asio::awaitable<bool> {
          co_return co_await cb.call(instance(kProbe, ProbeValue{id}));
        },
        [](napi_env e, bool answer) { return js::from_bool(e, answer); });
  });
}

napi_value refuse_external_buffers(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    js::testing::refuse_external_buffers = js::to_bool(call.env(), call.arg(0));
    return js::undefined(call.env());
  });
}

napi_value runtime_state(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    napi_value result;
    js::check(napi_create_object(call.env(), &result), "Failed to create napi object");
    auto& slot = RuntimeSlot::instance();
    napi_set_named_property(call.env(), result, "generation", js::from_f64(call.env(), double(slot.generation())));
    napi_set_named_property(call.env(), result, "environments", js::from_f64(call.env(), double(slot.environments())));
    napi_set_named_property(call.env(), result, "liveInstances",
                            js::from_f64(call.env(), double(js::live_instances())));
    return result;
  });
}

constexpr js::ClassProperty kProbeMembers[] = {
    js::method("id", probe_method_id),
    js::method("later", probe_method_later),
    js::method("withOther", probe_method_with_other),
};
constinit const js::ClassMembers probe_members{kProbe, kProbeMembers};
constinit const js::ClassMembers other_members{kOther, {}};

struct LoadTime {
  LoadTime() {
    auto& registry = js::ExportRegistry::instance();
    const js::Registration registrations[] = {
        js::export_function({"makeProbe", "make_probe", make_probe}),
        js::export_function({"makeOther", "make_other", make_other}),
        js::export_function({"probeId", "probe_id", probe_id}),
        js::export_function({"probeIdOptional", "probe_id_optional", probe_id_optional}),
        js::export_function({"rejectWith", "reject_with", reject_with}),
        js::export_function({"convert", "convert", convert}),
        js::export_function({"holdBytes", "hold_bytes", hold_bytes}),
        js::export_function({"errorValue", "error_value", error_value}),
        js::export_function({"throwError", "throw_error", throw_error}),
        js::export_function({"throwAfterPending", "throw_after_pending", throw_after_pending}),
        js::export_function({"passThrough", "pass_through", pass_through}),
        js::export_function({"addonError", "addon_error", addon_error}),
        js::export_function({"failOnJsThread", "fail_on_js_thread", fail_on_js_thread}),
        js::export_function({"emit", "emit", emit}),
        js::export_function({"hostKey", "host_key", host_key}),
        js::export_function({"eventThenSettle", "event_then_settle", event_then_settle}),
        js::export_function({"handlerFlood", "handler_flood", handler_flood}),
        js::export_function({"refuseExternalBuffers", "refuse_external_buffers", refuse_external_buffers}),
        js::export_function({"runtimeState", "runtime_state", runtime_state}),
        js::register_fields(probe_members),
        js::register_methods(probe_members),
        js::register_fields(other_members),
    };
    for (const auto& r : registrations) r.apply(registry);
  }
};
const LoadTime load_time;

}  // namespace
}  // namespace kelvane::test_native

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  kelvane::js::ExportRegistry::instance().define_module(env, exports);
  return exports;
}
