// Stand-ins for the members below until their subsystem lands: each checks `this`
// and refuses with "not implemented: <member>". They are weak definitions, so a
// real member linked in next to them takes their place. JavaScript thread.
#include "channel/exports_js.hpp"

#include "frame/not_implemented_js.hpp"
#include "lib/classes.hpp"

namespace kelvane::channel {

using js::Mode;

[[gnu::weak]] napi_value ssh_channel_close(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.close", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_data(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.data", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_eof(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.eof", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_id(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.id", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_request_agent_forwarding(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.requestAgentForwarding", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_request_exec(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.requestExec", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_request_pty(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.requestPty", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_request_shell(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.requestShell", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_request_x11_forwarding(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.requestX11Forwarding", Mode::Async);
}
[[gnu::weak]] napi_value ssh_channel_window_change(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshChannel, "SshChannel.windowChange", Mode::Async);
}
[[gnu::weak]] napi_value new_ssh_channel_activate(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::NewSshChannel, "NewSshChannel.activate", Mode::Async);
}
[[gnu::weak]] napi_value new_ssh_channel_activate_sftp(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::NewSshChannel, "NewSshChannel.activateSftp", Mode::Async);
}

}  // namespace kelvane::channel
