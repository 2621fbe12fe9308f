// The JavaScript members of agent access: isPageantRunning, connectAgent,
// AgentConnection (static new, kind and path) and SshAgentStream (write, close).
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

AgentKind to_kind(napi_env env, napi_value value) {
  return static_cast<AgentKind>(js::to_enum(env, value, enums::AgentConnectionKind));
}

std::optional<std::string> to_optional_path(napi_env env, napi_value value) {
  return js::optional(env, value, js::to_string);
}

// resolve_agent_stream: the stream as a new SshAgentStream instance.
napi_value resolve_agent_stream(napi_env env, SshAgentStream stream) {
  return js::wrap(env, classes::SshAgentStream, std::move(stream));
}

}  // namespace

napi_value is_pageant_running(napi_env env, napi_callback_info) {
  // No Pageant is ever served; the arguments are not even read.
  return js::invoke(env, [&] { return js::from_bool(env, false); });
}

napi_value connect_agent(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    const AgentConnection& connection = call.hold_arg<AgentConnection>(0, classes::AgentConnection);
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
    const AgentKind kind = to_kind(call.env(), call.arg(0));
    auto path = to_optional_path(call.env(), call.arg(1));
    return js::wrap(call.env(), classes::AgentConnection, AgentConnection(kind, std::move(path)));
  });
}

napi_value agent_connection_get_kind(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    return js::from_i32(call.env(), static_cast<std::int32_t>(connection.kind()));
  });
}

napi_value agent_connection_set_kind(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    connection.set_kind(to_kind(call.env(), call.arg(0)));
    return js::undefined(call.env());
  });
}

napi_value agent_connection_get_path(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    const auto path = connection.path();
    return path ? js::from_string(call.env(), *path) : js::null(call.env());
  });
}

napi_value agent_connection_set_path(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& connection = call.unwrap_this<AgentConnection>(classes::AgentConnection);
    connection.set_path(to_optional_path(call.env(), call.arg(0)));
    return js::undefined(call.env());
  });
}

napi_value ssh_agent_stream_write(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& stream = call.hold_this<SshAgentStream>(classes::SshAgentStream);
    // A copy taken now: the caller may transfer or lose its array (or its thread) at
    // any time after the call.
    auto data = js::to_byte_copy(call.env(), call.arg(0));
    return js::start_in_line(call, stream.record, write_agent_stream, js::resolve_undefined, std::move(data));
  });
}

napi_value ssh_agent_stream_close(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    auto& stream = call.hold_this<SshAgentStream>(classes::SshAgentStream);
    return js::start_in_line(call, stream.record, close_agent_stream, js::resolve_undefined);
  });
}

}  // namespace kelvane::agent
