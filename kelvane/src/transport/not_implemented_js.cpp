// Stand-ins for the members below until their subsystem lands: each checks `this`
// and refuses with "not implemented: <member>". They are weak definitions, so a
// real member linked in next to them takes their place. JavaScript thread.
#include "transport/exports_js.hpp"

#include "frame/not_implemented_js.hpp"

namespace kelvane::transport {

using js::Mode;

[[gnu::weak]] napi_value ssh_transport_new_command(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "SshTransport.newCommand", Mode::Async);
}
[[gnu::weak]] napi_value ssh_transport_new_http_proxy(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "SshTransport.newHttpProxy", Mode::Async);
}
[[gnu::weak]] napi_value ssh_transport_new_socket(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "SshTransport.newSocket", Mode::Async);
}
[[gnu::weak]] napi_value ssh_transport_new_socks_proxy(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "SshTransport.newSocksProxy", Mode::Async);
}
[[gnu::weak]] napi_value ssh_transport_new_ssh_channel(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "SshTransport.newSshChannel", Mode::Async);
}

}  // namespace kelvane::transport
