// The JavaScript members of agent access: isPageantRunning, connectAgent,
// AgentConnection (static new, kind and path) and SshAgentStream (write, close), with
// their member tables.
// The native work lives in agent_connection.* and agent_stream.*.
// JavaScript thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "kelvane/agent/agent_connection.hpp"
#include "kelvane/agent/agent_stream.hpp"
#include "kelvane/agent/classes.hpp"
#include "kelvane/agent/enums.hpp"
#include "kelvane/agent/exports_js.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/callback_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/values_js.hpp"

namespace kelvane::agent {

namespace {

// The integer from the AgentConnectionKind table is cast straight to AgentKind, so the table's
// values must match kv::agent::AgentKind.
AgentKind to_kind(napi_env env, napi_value value) {
  return static_cast<AgentKind>(js::to_enum(env, value, enums::AgentConnectionKind));
}

// resolve_agent_stream: the stream as a new SshAgentStream instance.
napi_value resolve_agent_stream(napi_env env, SshAgentStream stream) {
  // The SshAgentStream, and with it a hold on the shared record, goes to js::wrap as the new
  // instance's native value.
  return js::wrap(env, classes::SshAgentStream, std::move(stream));
}

napi_value is_pageant_running(napi_env env, napi_callback_info) {
  // No Pageant is ever served; the arguments are not even read.
  return js::invoke(env, [&] { return js::from_bool(env, false); });
}

napi_value connect_agent(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    // hold_arg keeps the connection's JavaScript object referenced for the whole call, which is
    // why the body may capture a plain pointer to it; start() moves that reference into the job.
    const AgentConnection& connection = call.hold_arg<AgentConnection>(0, classes::AgentConnection);
    // The callback is wrapped here, on the JavaScript thread, because the body must not capture
    // JavaScript handles.
    auto callback = js::BufferCallback::create(call.env(), call.arg(1));
    return js::start(
        call,
        [connection = &connection, callback = std::move(callback)]() mutable -> asio::awaitable<SshAgentStream> {
          // The callback moves into the body, so a failed open releases it at once.
          Deliver deliver = [cb = std::move(callback)](std::vector<std::uint8_t> bytes) { cb.call(std::move(bytes)); };
          co_return co_await connect_agent(*connection, std::move(deliver));
        },
        resolve_agent_stream);
  });
}

napi_value agent_connection_new(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    // Both arguments are converted before the object is built, so a bad kind or path throws
    // without creating anything.
    const AgentKind kind = to_kind(call.env(), call.arg(0));
    auto path = js::to_optional_string(call.env(), call.arg(1));
    return js::wrap(call.env(), classes::AgentConnection, AgentConnection(kind, std::move(path)));
  });
}

napi_value agent_connection_get_kind(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    // Read back as the plain enum integer, the reverse of to_kind.
    return js::from_i32(call.env(), static_cast<std::int32_t>(connection.kind()));
  });
}

napi_value agent_connection_set_kind(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    // The setter holds the lock only briefly; a connectAgent already under way keeps the snapshot
    // it took.
    connection.set_kind(to_kind(call.env(), call.arg(0)));
    return js::undefined(call.env());
  });
}

napi_value agent_connection_get_path(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    return js::from_optional_string(call.env(), connection.path());
  });
}

napi_value agent_connection_set_path(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    connection.set_path(js::to_optional_string(call.env(), call.arg(0)));
    return js::undefined(call.env());
  });
}

napi_value ssh_agent_stream_write(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    // hold_this keeps the stream's JavaScript object referenced for the call, like hold_arg in
    // connect_agent.
    auto& stream = call.hold_this<SshAgentStream>(classes::SshAgentStream);
    // A copy taken now: the caller may transfer or lose its array (or its thread) at
    // any time after the call.
    auto data = js::to_pooled_copy(call.env(), call.arg(0));
    // start_in_line is handed the record, so the call takes its turn in the mutex's line now, and
    // writes and closes reach the socket in the order JavaScript made them.
    return js::start_in_line(call, stream.record, write_agent_stream, js::resolve_undefined, std::move(data));
  });
}

napi_value ssh_agent_stream_close(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    auto& stream = call.hold_this<SshAgentStream>(classes::SshAgentStream);
    // Close waits behind any earlier write in the line; a write queued after it finds no writer
    // and resolves without sending anything.
    return js::start_in_line(call, stream.record, close_agent_stream, js::resolve_undefined);
  });
}

constexpr js::ClassProperty kAgentConnection[] = {
    js::accessor("kind", agent_connection_get_kind, agent_connection_set_kind),
    js::accessor("path", agent_connection_get_path, agent_connection_set_path),
    js::static_method("new", agent_connection_new),
};

constexpr js::ClassProperty kSshAgentStream[] = {
    js::method("close", ssh_agent_stream_close),
    js::method("write", ssh_agent_stream_write),
};

}  // namespace

constinit const js::ExportedFunction is_pageant_running_export{"isPageantRunning", "is_pageant_running",
                                                               is_pageant_running};
constinit const js::ExportedFunction connect_agent_export{"connectAgent", "connect_agent", connect_agent};
// Each ClassMembers binds a table to its class record; constinit requires them to be initialized
// statically, before any dynamic initialization runs.
constinit const js::ClassMembers agent_connection_members{classes::AgentConnection, kAgentConnection};
constinit const js::ClassMembers ssh_agent_stream_members{classes::SshAgentStream, kSshAgentStream};

}  // namespace kelvane::agent
