// Transports: the SshTransport factories.
// The Node-API callbacks that the export registry names. JavaScript thread.
#pragma once

#include <node_api.h>

namespace kelvane::transport {

// SshTransport
napi_value ssh_transport_new_command(napi_env env, napi_callback_info info);
napi_value ssh_transport_new_http_proxy(napi_env env, napi_callback_info info);
napi_value ssh_transport_new_socket(napi_env env, napi_callback_info info);
napi_value ssh_transport_new_socks_proxy(napi_env env, napi_callback_info info);
napi_value ssh_transport_new_ssh_channel(napi_env env, napi_callback_info info);

}  // namespace kelvane::transport
