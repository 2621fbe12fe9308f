// The client session: connect, SshClient, SshAuthResult and the keyboard-interactive classes.
// The Node-API callbacks that the export registry names. JavaScript thread.
#pragma once

#include <node_api.h>

namespace kelvane {

// The supported-algorithm lists (synchronous).
napi_value supported_macs(napi_env env, napi_callback_info info);
// The five supported_* callbacks are exported as module functions supportedMacs through
// supportedCompressionAlgorithms, at registry positions 2 to 6, right after connect.
napi_value supported_ciphers(napi_env env, napi_callback_info info);
napi_value supported_key_types(napi_env env, napi_callback_info info);
napi_value supported_kex_algorithms(napi_env env, napi_callback_info info);
napi_value supported_compression_algorithms(napi_env env, napi_callback_info info);

// Module functions
napi_value connect(napi_env env, napi_callback_info info);

// SshClient
napi_value ssh_client_authenticate_agent(napi_env env, napi_callback_info info);
// Each SshClient callback becomes a camelCase method in a single register_class entry. That entry
// comes after an earlier entry registers SshClient with no members.
napi_value ssh_client_authenticate_none(napi_env env, napi_callback_info info);
napi_value ssh_client_authenticate_password(napi_env env, napi_callback_info info);
napi_value ssh_client_authenticate_publickey(napi_env env, napi_callback_info info);
napi_value ssh_client_cancel_tcpip_forward(napi_env env, napi_callback_info info);
napi_value ssh_client_channel_open_direct_tcpip(napi_env env, napi_callback_info info);
napi_value ssh_client_channel_open_session(napi_env env, napi_callback_info info);
napi_value ssh_client_disconnect(napi_env env, napi_callback_info info);
// Registered as respondToKeyboardInteractiveAuthentication and
// startKeyboardInteractiveAuthentication, two separate methods of SshClient.
napi_value ssh_client_respond_to_keyboard_interactive_authentication(napi_env env, napi_callback_info info);
napi_value ssh_client_start_keyboard_interactive_authentication(napi_env env, napi_callback_info info);
napi_value ssh_client_tcpip_forward(napi_env env, napi_callback_info info);

// SshAuthResult
napi_value ssh_auth_result_get_success(napi_env env, napi_callback_info info);
// Each get/set pair is passed together to one accessor call in the registry table. Renaming either
// function needs the matching change there.
napi_value ssh_auth_result_set_success(napi_env env, napi_callback_info info);
napi_value ssh_auth_result_get_partial_success(napi_env env, napi_callback_info info);
napi_value ssh_auth_result_set_partial_success(napi_env env, napi_callback_info info);
napi_value ssh_auth_result_get_remaining_methods(napi_env env, napi_callback_info info);
napi_value ssh_auth_result_set_remaining_methods(napi_env env, napi_callback_info info);

// KeyboardInteractiveAuthenticationState
napi_value keyboard_interactive_state_get_state(napi_env env, napi_callback_info info);
// The KeyboardInteractiveAuthenticationState accessors cover state, partialSuccess, name,
// instructions and remainingMethods, all registered in one entry.
napi_value keyboard_interactive_state_set_state(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_get_partial_success(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_set_partial_success(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_get_name(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_set_name(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_get_instructions(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_set_instructions(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_get_remaining_methods(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_state_set_remaining_methods(napi_env env, napi_callback_info info);
// The only member of these classes without a setter. It is registered as the method prompts() in a
// later register_class entry than the accessors.
napi_value keyboard_interactive_state_prompts(napi_env env, napi_callback_info info);

// KeyboardInteractiveAuthenticationPrompt
napi_value keyboard_interactive_prompt_get_prompt(napi_env env, napi_callback_info info);
// Each prompt object returned by prompts() is a copy, so these setters change only that copy.
napi_value keyboard_interactive_prompt_set_prompt(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_prompt_get_echo(napi_env env, napi_callback_info info);
napi_value keyboard_interactive_prompt_set_echo(napi_env env, napi_callback_info info);

}  // namespace kelvane
