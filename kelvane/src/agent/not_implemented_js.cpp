// Stand-ins for the members below until their subsystem lands: each checks `this`
// and refuses with "not implemented: <member>". They are weak definitions, so a
// real member linked in next to them takes their place. JavaScript thread.
#include "agent/exports_js.hpp"

#include "frame/not_implemented_js.hpp"
#include "lib/classes.hpp"

namespace kelvane::agent {

using js::Mode;

[[gnu::weak]] napi_value is_pageant_running(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "isPageantRunning", Mode::Sync);
}
[[gnu::weak]] napi_value connect_agent(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "connectAgent", Mode::Async);
}
[[gnu::weak]] napi_value agent_connection_get_kind(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::AgentConnection, "AgentConnection.kind", Mode::Sync);
}
[[gnu::weak]] napi_value agent_connection_set_kind(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::AgentConnection, "AgentConnection.kind", Mode::Sync);
}
[[gnu::weak]] napi_value agent_connection_get_path(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::AgentConnection, "AgentConnection.path", Mode::Sync);
}
[[gnu::weak]] napi_value agent_connection_set_path(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::AgentConnection, "AgentConnection.path", Mode::Sync);
}
[[gnu::weak]] napi_value agent_connection_new(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "AgentConnection.new", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_agent_stream_close(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAgentStream, "SshAgentStream.close", Mode::Async);
}
[[gnu::weak]] napi_value ssh_agent_stream_write(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAgentStream, "SshAgentStream.write", Mode::Async);
}

}  // namespace kelvane::agent
