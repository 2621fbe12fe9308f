// Channels: SshChannel and NewSshChannel.
// The Node-API callbacks that the export registry names. JavaScript thread.
#pragma once

#include <node_api.h>

namespace kelvane::channel {

// SshChannel
napi_value ssh_channel_close(napi_env env, napi_callback_info info);
napi_value ssh_channel_data(napi_env env, napi_callback_info info);
napi_value ssh_channel_eof(napi_env env, napi_callback_info info);
napi_value ssh_channel_id(napi_env env, napi_callback_info info);
napi_value ssh_channel_request_agent_forwarding(napi_env env, napi_callback_info info);
napi_value ssh_channel_request_exec(napi_env env, napi_callback_info info);
napi_value ssh_channel_request_pty(napi_env env, napi_callback_info info);
napi_value ssh_channel_request_shell(napi_env env, napi_callback_info info);
napi_value ssh_channel_request_x11_forwarding(napi_env env, napi_callback_info info);
napi_value ssh_channel_window_change(napi_env env, napi_callback_info info);

// NewSshChannel
napi_value new_ssh_channel_activate(napi_env env, napi_callback_info info);
napi_value new_ssh_channel_activate_sftp(napi_env env, napi_callback_info info);

}  // namespace kelvane::channel
