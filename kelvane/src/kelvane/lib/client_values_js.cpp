// The members of the plain result classes: SshAuthResult,
// KeyboardInteractiveAuthenticationState and KeyboardInteractiveAuthenticationPrompt.
// Getters return fresh JavaScript values (arrays and prompts are new at each read);
// setters convert first and replace the field only when the conversion succeeded.
// JavaScript thread.
#include <optional>
#include <string>
#include <vector>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/lib/classes.hpp"
#include "kelvane/lib/client_auth.hpp"
#include "kelvane/lib/client_keyboard_interactive.hpp"
#include "kelvane/lib/exports_js.hpp"

namespace kelvane {
namespace {

using State = KeyboardInteractiveState;
using Prompt = KeyboardInteractivePrompt;

// Maps a pointer-to-data-member type back to the class that holds the member, so get and set need
// only the member pointer as a template argument. The primary template is declared but never
// defined, so passing anything other than a data-member pointer fails to compile.
template <typename M>
struct MemberOf;
// Matches V T::*. For &SshAuthResult::success, T is SshAuthResult and V is the field's type. Class
// therefore names the type that unwrap_this must find behind `this`.
template <typename T, typename V>
struct MemberOf<V T::*> {
  using Class = T;
};

// The getter of `Field`: from(env, field) of the value behind `this`.
template <auto Field, typename From>
napi_value get(napi_env env, napi_callback_info info, const ClassInfo& cls, From from) {
  using T = typename MemberOf<decltype(Field)>::Class;
  // The field is bound by reference and converted on every read, so each call builds a new
  // JavaScript value from the current native state. unwrap_this is checked against `cls`, so each
  // caller must pass the ClassInfo of the class that declares Field.
  return js::method(env, info, 0, [&](js::Call& call) { return from(call.env(), call.unwrap_this<T>(cls).*Field); });
}

// The setter of `Field`: stores to(env, argument) in the value behind `this`; returns
// undefined.
template <auto Field, typename To>
napi_value set(napi_env env, napi_callback_info info, const ClassInfo& cls, To to) {
  using T = typename MemberOf<decltype(Field)>::Class;
  return js::method(env, info, 1, [&](js::Call& call) {
    T& value = call.unwrap_this<T>(cls);
    // `this` is unwrapped on the line above, before the argument is touched, so a receiver of the
    // wrong class fails without converting anything. In this assignment the right side is
    // evaluated before the store, which is what leaves the old value in place when `to` fails.
    value.*Field = to(call.env(), call.arg(0));
    // A property setter returns undefined; nothing is read back from the field after the store.
    return js::undefined(call.env());
  });
}

// Adapts js::from_string_array to the (env, field) shape that get calls `from` with, for the two
// remaining_methods fields.
napi_value string_array(napi_env env, const std::vector<std::string>& texts) {
  return js::from_string_array(env, texts);
}

// An absent value reads as JavaScript null, never undefined, so an empty but present string still
// reads as a string.
napi_value optional_string(napi_env env, const std::optional<std::string>& text) {
  return text ? js::from_string(env, *text) : js::null(env);
}

// The inverse used by the name and instructions setters. Which JavaScript values count as absent
// is left to js::optional, which is given js::to_string as its converter.
std::optional<std::string> to_optional_string(napi_env env, napi_value value) {
  return js::optional(env, value, js::to_string);
}

// A new array of new prompt objects, or null.
napi_value prompt_array(napi_env env, const std::optional<std::vector<Prompt>>& prompts) {
  // Only a missing vector gives null. A present but empty vector takes the array path with size 0.
  if (!prompts) return js::null(env);
  return js::array_of(env, prompts->size(), [&](std::size_t i) {
    // Prompt(...) copies the stored prompt into the wrapped object. Setting prompt or echo on a
    // returned object therefore changes only that copy, not the state's vector, and a later
    // prompts() call shows the stored values again.
    return js::wrap(env, classes::KeyboardInteractiveAuthenticationPrompt, Prompt((*prompts)[i]));
  });
}

}  // namespace

// SshAuthResult

napi_value ssh_auth_result_get_success(napi_env env, napi_callback_info info) {
  return get<&SshAuthResult::success>(env, info, classes::SshAuthResult, js::from_bool);
}
napi_value ssh_auth_result_set_success(napi_env env, napi_callback_info info) {
  return set<&SshAuthResult::success>(env, info, classes::SshAuthResult, js::to_bool);
}
napi_value ssh_auth_result_get_partial_success(napi_env env, napi_callback_info info) {
  return get<&SshAuthResult::partial_success>(env, info, classes::SshAuthResult, js::from_bool);
}
napi_value ssh_auth_result_set_partial_success(napi_env env, napi_callback_info info) {
  return set<&SshAuthResult::partial_success>(env, info, classes::SshAuthResult, js::to_bool);
}
napi_value ssh_auth_result_get_remaining_methods(napi_env env, napi_callback_info info) {
  // Each read builds a new array, so pushing onto the returned array leaves the stored list
  // unchanged. Assigning a whole array through the setter is the way to replace it.
  return get<&SshAuthResult::remaining_methods>(env, info, classes::SshAuthResult, string_array);
}
napi_value ssh_auth_result_set_remaining_methods(napi_env env, napi_callback_info info) {
  return set<&SshAuthResult::remaining_methods>(env, info, classes::SshAuthResult, js::to_string_array);
}

// KeyboardInteractiveAuthenticationState

napi_value keyboard_interactive_state_get_state(napi_env env, napi_callback_info info) {
  return get<&State::state>(env, info, classes::KeyboardInteractiveAuthenticationState, js::from_string);
}
napi_value keyboard_interactive_state_set_state(napi_env env, napi_callback_info info) {
  return set<&State::state>(env, info, classes::KeyboardInteractiveAuthenticationState, js::to_string);
}
napi_value keyboard_interactive_state_get_partial_success(napi_env env, napi_callback_info info) {
  return get<&State::partial_success>(env, info, classes::KeyboardInteractiveAuthenticationState, js::from_bool);
}
napi_value keyboard_interactive_state_set_partial_success(napi_env env, napi_callback_info info) {
  return set<&State::partial_success>(env, info, classes::KeyboardInteractiveAuthenticationState, js::to_bool);
}
napi_value keyboard_interactive_state_get_name(napi_env env, napi_callback_info info) {
  // name and instructions are optional; they read back as null when absent and accept an absent
  // value when set.
  return get<&State::name>(env, info, classes::KeyboardInteractiveAuthenticationState, optional_string);
}
napi_value keyboard_interactive_state_set_name(napi_env env, napi_callback_info info) {
  return set<&State::name>(env, info, classes::KeyboardInteractiveAuthenticationState, to_optional_string);
}
napi_value keyboard_interactive_state_get_instructions(napi_env env, napi_callback_info info) {
  return get<&State::instructions>(env, info, classes::KeyboardInteractiveAuthenticationState, optional_string);
}
napi_value keyboard_interactive_state_set_instructions(napi_env env, napi_callback_info info) {
  return set<&State::instructions>(env, info, classes::KeyboardInteractiveAuthenticationState, to_optional_string);
}
napi_value keyboard_interactive_state_get_remaining_methods(napi_env env, napi_callback_info info) {
  return get<&State::remaining_methods>(env, info, classes::KeyboardInteractiveAuthenticationState, string_array);
}
napi_value keyboard_interactive_state_set_remaining_methods(napi_env env, napi_callback_info info) {
  return set<&State::remaining_methods>(env, info, classes::KeyboardInteractiveAuthenticationState,
                                        js::to_string_array);
}

// prompts has no setter. The registry registers it as the method prompts() rather than as an
// accessor, so JavaScript calls it and receives a new array on each call.
napi_value keyboard_interactive_state_prompts(napi_env env, napi_callback_info info) {
  return get<&State::prompts>(env, info, classes::KeyboardInteractiveAuthenticationState, prompt_array);
}

// KeyboardInteractiveAuthenticationPrompt

napi_value keyboard_interactive_prompt_get_prompt(napi_env env, napi_callback_info info) {
  return get<&Prompt::prompt>(env, info, classes::KeyboardInteractiveAuthenticationPrompt, js::from_string);
}
napi_value keyboard_interactive_prompt_set_prompt(napi_env env, napi_callback_info info) {
  return set<&Prompt::prompt>(env, info, classes::KeyboardInteractiveAuthenticationPrompt, js::to_string);
}
napi_value keyboard_interactive_prompt_get_echo(napi_env env, napi_callback_info info) {
  // echo is a plain bool on each prompt, converted with js::from_bool and js::to_bool like the
  // other flags.
  return get<&Prompt::echo>(env, info, classes::KeyboardInteractiveAuthenticationPrompt, js::from_bool);
}
napi_value keyboard_interactive_prompt_set_echo(napi_env env, napi_callback_info info) {
  return set<&Prompt::echo>(env, info, classes::KeyboardInteractiveAuthenticationPrompt, js::to_bool);
}

}  // namespace kelvane
