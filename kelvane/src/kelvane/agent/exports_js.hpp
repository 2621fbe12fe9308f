// Agent access: isPageantRunning, connectAgent, AgentConnection, SshAgentStream.
// The Node-API callbacks that the export registry names. JavaScript thread.
#pragma once

#include <node_api.h>

namespace kelvane::agent {

// Module functions
napi_value is_pageant_running(napi_env env, napi_callback_info info);
napi_value connect_agent(napi_env env, napi_callback_info info);

// AgentConnection
napi_value agent_connection_get_kind(napi_env env, napi_callback_info info);
napi_value agent_connection_set_kind(napi_env env, napi_callback_info info);
napi_value agent_connection_get_path(napi_env env, napi_callback_info info);
napi_value agent_connection_set_path(napi_env env, napi_callback_info info);
napi_value agent_connection_new(napi_env env, napi_callback_info info);

// SshAgentStream
napi_value ssh_agent_stream_close(napi_env env, napi_callback_info info);
napi_value ssh_agent_stream_write(napi_env env, napi_callback_info info);

}  // namespace kelvane::agent
