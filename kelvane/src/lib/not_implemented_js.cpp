// Stand-ins for the members below until their subsystem lands: each checks `this`
// and refuses with "not implemented: <member>". They are weak definitions, so a
// real member linked in next to them takes their place. JavaScript thread.
#include "lib/exports_js.hpp"

#include "frame/not_implemented_js.hpp"
#include "lib/classes.hpp"

namespace kelvane {

using js::Mode;

// The only stub in this file called without a classes:: tag, unlike each SshClient member below,
// and it uses Mode::Async as they do. A real connect takes its place only if it has this exact
// signature in namespace kelvane, because weak and strong definitions meet by symbol name. A
// definition in any other namespace is a different symbol, so this stub would stay the one called.
[[gnu::weak]] napi_value connect(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "connect", Mode::Async);
}
// Each SshClient member passes classes::SshClient and the JavaScript spelling of its name, here
// authenticateAgent rather than the C++ ssh_client_authenticate_agent. That spelling is the text
// that follows "not implemented: " in the refusal.
[[gnu::weak]] napi_value ssh_client_authenticate_agent(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.authenticateAgent", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_authenticate_none(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.authenticateNone", Mode::Async);
}
// The four authenticate* stubs differ only in their name string. None reads its arguments itself:
// env and info go to js::not_implemented unchanged.
[[gnu::weak]] napi_value ssh_client_authenticate_password(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.authenticatePassword", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_authenticate_publickey(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.authenticatePublickey", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_cancel_tcpip_forward(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.cancelTcpipForward", Mode::Async);
}
// Channel opening and forwarding are Mode::Async like every SshClient method here. The plain-data
// classes further down use Mode::Sync instead.
[[gnu::weak]] napi_value ssh_client_channel_open_direct_tcpip(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.channelOpenDirectTcpip", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_channel_open_session(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.channelOpenSession", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_disconnect(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.disconnect", Mode::Async);
}
// Start and respond for keyboard-interactive authentication are separate weak symbols. Replacing
// only one leaves the other refusing, so both need real definitions before that flow can complete.
[[gnu::weak]] napi_value ssh_client_respond_to_keyboard_interactive_authentication(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.respondToKeyboardInteractiveAuthentication", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_start_keyboard_interactive_authentication(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.startKeyboardInteractiveAuthentication", Mode::Async);
}
[[gnu::weak]] napi_value ssh_client_tcpip_forward(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshClient, "SshClient.tcpipForward", Mode::Async);
}
// The getter and setter of each property pass the same string, SshAuthResult.success here. The
// refusal therefore names the property but not whether the get or the set was called.
[[gnu::weak]] napi_value ssh_auth_result_get_success(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAuthResult, "SshAuthResult.success", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_auth_result_set_success(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAuthResult, "SshAuthResult.success", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_auth_result_get_partial_success(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAuthResult, "SshAuthResult.partialSuccess", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_auth_result_set_partial_success(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAuthResult, "SshAuthResult.partialSuccess", Mode::Sync);
}
// remainingMethods is stubbed on both SshAuthResult and KeyboardInteractiveAuthenticationState.
// The class prefix in the string is all that tells the two refusals apart.
[[gnu::weak]] napi_value ssh_auth_result_get_remaining_methods(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAuthResult, "SshAuthResult.remainingMethods", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_auth_result_set_remaining_methods(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshAuthResult, "SshAuthResult.remainingMethods", Mode::Sync);
}
// The class tag and the string prefix are written separately in each of these stubs, and nothing
// here derives one from the other. Renaming KeyboardInteractiveAuthenticationState means changing
// the classes:: entry and every string below.
[[gnu::weak]] napi_value keyboard_interactive_state_get_state(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.state", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_set_state(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.state", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_get_partial_success(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.partialSuccess", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_set_partial_success(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.partialSuccess", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_get_name(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.name", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_set_name(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.name", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_get_instructions(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.instructions", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_set_instructions(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.instructions", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_get_remaining_methods(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.remainingMethods", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_state_set_remaining_methods(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.remainingMethods", Mode::Sync);
}
// prompts is the only member of KeyboardInteractiveAuthenticationState stubbed here without a
// get_/set_ pair. It is Mode::Sync like the accessors.
[[gnu::weak]] napi_value keyboard_interactive_state_prompts(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationState, "KeyboardInteractiveAuthenticationState.prompts", Mode::Sync);
}
// The prompt class gets four stubs, a getter and a setter for both prompt and echo. All are
// Mode::Sync and tagged classes::KeyboardInteractiveAuthenticationPrompt.
[[gnu::weak]] napi_value keyboard_interactive_prompt_get_prompt(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationPrompt, "KeyboardInteractiveAuthenticationPrompt.prompt", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_prompt_set_prompt(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationPrompt, "KeyboardInteractiveAuthenticationPrompt.prompt", Mode::Sync);
}
// As in every setter stub here, no value is taken from the call by this code itself; only env,
// info and the fixed tag, name and mode are passed on.
[[gnu::weak]] napi_value keyboard_interactive_prompt_get_echo(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationPrompt, "KeyboardInteractiveAuthenticationPrompt.echo", Mode::Sync);
}
[[gnu::weak]] napi_value keyboard_interactive_prompt_set_echo(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::KeyboardInteractiveAuthenticationPrompt, "KeyboardInteractiveAuthenticationPrompt.echo", Mode::Sync);
}

}  // namespace kelvane
