// The members of the plain result classes: SshAuthResult,
// KeyboardInteractiveAuthenticationState and KeyboardInteractiveAuthenticationPrompt.
// Getters return fresh JavaScript values (arrays and prompts are new at each read);
// setters convert first and replace the field only when the conversion succeeded.
// JavaScript thread.
#include <optional>
#include <string>
#include <vector>

#include "frame/call_js.hpp"
#include "frame/class_js.hpp"
#include "frame/convert_js.hpp"
#include "frame/values_js.hpp"
#include "lib/classes.hpp"
#include "lib/client_auth.hpp"
#include "lib/client_keyboard_interactive.hpp"
#include "lib/exports_js.hpp"

namespace kelvane {
namespace {

using State = KeyboardInteractiveState;
using Prompt = KeyboardInteractivePrompt;

// A getter: fn(value) -> napi_value on `this` as T.
template <typename T, typename F>
napi_value get(napi_env env, napi_callback_info info, const ClassInfo& cls, F fn) {
  // js::method is given 0 as the expected argument count. `this` is unwrapped as T with cls, and
  // the napi_value that fn returns is the call's result. fn gets a const reference, so no getter
  // can change the stored value.
  return js::method(env, info, 0, [&](js::Call& call) { return fn(call.env(), call.unwrap_this<T>(cls)); });
}

// A setter: fn(value, argument) stores the converted argument; returns undefined.
template <typename T, typename F>
napi_value set(napi_env env, napi_callback_info info, const ClassInfo& cls, F fn) {
  // One argument. fn converts argument 0 inside the assignment, so when the conversion throws, the
  // assignment never happens and the field keeps its old value.
  return js::method(env, info, 1, [&](js::Call& call) {
    fn(call.env(), call.unwrap_this<T>(cls), call.arg(0));
    return js::undefined(call.env());
  });
}

napi_value optional_string(napi_env env, const std::optional<std::string>& text) {
  // An empty optional becomes JavaScript null, not undefined; the name and instructions getters
  // both use it.
  return text ? js::from_string(env, *text) : js::null(env);
}

}  // namespace

// SshAuthResult

napi_value ssh_auth_result_get_success(napi_env env, napi_callback_info info) {
  return get<SshAuthResult>(env, info, classes::SshAuthResult,
                            [](napi_env e, const SshAuthResult& r) { return js::from_bool(e, r.success); });
}
napi_value ssh_auth_result_set_success(napi_env env, napi_callback_info info) {
  return set<SshAuthResult>(env, info, classes::SshAuthResult,
                            [](napi_env e, SshAuthResult& r, napi_value v) { r.success = js::to_bool(e, v); });
}
napi_value ssh_auth_result_get_partial_success(napi_env env, napi_callback_info info) {
  return get<SshAuthResult>(env, info, classes::SshAuthResult,
                            [](napi_env e, const SshAuthResult& r) { return js::from_bool(e, r.partial_success); });
}
napi_value ssh_auth_result_set_partial_success(napi_env env, napi_callback_info info) {
  return set<SshAuthResult>(env, info, classes::SshAuthResult,
                            [](napi_env e, SshAuthResult& r, napi_value v) { r.partial_success = js::to_bool(e, v); });
}
napi_value ssh_auth_result_get_remaining_methods(napi_env env, napi_callback_info info) {
  return get<SshAuthResult>(env, info, classes::SshAuthResult, [](napi_env e, const SshAuthResult& r) {
    // A new array is built at each read, so changes to the returned array do not reach
    // remaining_methods; only the setter does.
    return js::from_string_array(e, r.remaining_methods);
  });
}
napi_value ssh_auth_result_set_remaining_methods(napi_env env, napi_callback_info info) {
  return set<SshAuthResult>(env, info, classes::SshAuthResult, [](napi_env e, SshAuthResult& r, napi_value v) {
    // The whole list is replaced by the converted array; nothing is merged with the old list.
    r.remaining_methods = js::to_string_array(e, v);
  });
}

// KeyboardInteractiveAuthenticationState

napi_value keyboard_interactive_state_get_state(napi_env env, napi_callback_info info) {
  // state is a plain string, so unlike name and instructions it has no null form.
  return get<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, const State& s) { return js::from_string(e, s.state); });
}
napi_value keyboard_interactive_state_set_state(napi_env env, napi_callback_info info) {
  return set<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, State& s, napi_value v) { s.state = js::to_string(e, v); });
}
napi_value keyboard_interactive_state_get_partial_success(napi_env env, napi_callback_info info) {
  return get<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, const State& s) { return js::from_bool(e, s.partial_success); });
}
napi_value keyboard_interactive_state_set_partial_success(napi_env env, napi_callback_info info) {
  // This flag is stored apart from SshAuthResult's flag of the same name; each class keeps its
  // own.
  return set<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, State& s, napi_value v) { s.partial_success = js::to_bool(e, v); });
}
napi_value keyboard_interactive_state_get_name(napi_env env, napi_callback_info info) {
  return get<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, const State& s) { return optional_string(e, s.name); });
}
napi_value keyboard_interactive_state_set_name(napi_env env, napi_callback_info info) {
  // js::to_string is handed to js::optional, which yields the std::optional<std::string> that name
  // holds.
  return set<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, State& s, napi_value v) { s.name = js::optional(e, v, js::to_string); });
}
napi_value keyboard_interactive_state_get_instructions(napi_env env, napi_callback_info info) {
  return get<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, const State& s) { return optional_string(e, s.instructions); });
}
napi_value keyboard_interactive_state_set_instructions(napi_env env, napi_callback_info info) {
  return set<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, State& s, napi_value v) { s.instructions = js::optional(e, v, js::to_string); });
}
napi_value keyboard_interactive_state_get_remaining_methods(napi_env env, napi_callback_info info) {
  // Like SshAuthResult's list, this one is copied into a new array at each read.
  return get<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, const State& s) { return js::from_string_array(e, s.remaining_methods); });
}
napi_value keyboard_interactive_state_set_remaining_methods(napi_env env, napi_callback_info info) {
  return set<State>(env, info, classes::KeyboardInteractiveAuthenticationState,
                    [](napi_env e, State& s, napi_value v) { s.remaining_methods = js::to_string_array(e, v); });
}

// A state without a prompts list reads as null, which is distinct from an empty array.
napi_value keyboard_interactive_state_prompts(napi_env env, napi_callback_info info) {
  return get<State>(env, info, classes::KeyboardInteractiveAuthenticationState, [](napi_env e, const State& s) {
    if (!s.prompts) return js::null(e);
    napi_value array;
    // The array is created at its final length and then filled by index.
    js::check(napi_create_array_with_length(e, s.prompts->size(), &array), "Failed to create napi Array");
    for (std::size_t i = 0; i < s.prompts->size(); ++i) {
      // Each element wraps a new Prompt copied from the stored one, so a setter called on a
      // returned prompt changes only that copy, never the prompt inside the state.
      napi_value prompt = js::wrap(e, classes::KeyboardInteractiveAuthenticationPrompt, Prompt((*s.prompts)[i]));
      // A failed napi_set_element goes to js::fail with its status and the index, for example
      // "Failed to set element with index `2`" for the third prompt.
      if (const auto status = napi_set_element(e, array, static_cast<std::uint32_t>(i), prompt); status != napi_ok) {
        js::fail(status, "Failed to set element with index `" + std::to_string(i) + "`");
      }
    }
    return array;
  });
}

// KeyboardInteractiveAuthenticationPrompt

napi_value keyboard_interactive_prompt_get_prompt(napi_env env, napi_callback_info info) {
  // from_string makes a new JavaScript string from the stored text at each read.
  return get<Prompt>(env, info, classes::KeyboardInteractiveAuthenticationPrompt,
                     [](napi_env e, const Prompt& p) { return js::from_string(e, p.prompt); });
}
napi_value keyboard_interactive_prompt_set_prompt(napi_env env, napi_callback_info info) {
  // Only this prompt object's text changes; a prompt taken from the state's prompts getter is a
  // copy, so the state is unaffected.
  return set<Prompt>(env, info, classes::KeyboardInteractiveAuthenticationPrompt,
                     [](napi_env e, Prompt& p, napi_value v) { p.prompt = js::to_string(e, v); });
}
napi_value keyboard_interactive_prompt_get_echo(napi_env env, napi_callback_info info) {
  return get<Prompt>(env, info, classes::KeyboardInteractiveAuthenticationPrompt,
                     [](napi_env e, const Prompt& p) { return js::from_bool(e, p.echo); });
}
napi_value keyboard_interactive_prompt_set_echo(napi_env env, napi_callback_info info) {
  // echo takes whatever boolean js::to_bool makes of the argument.
  return set<Prompt>(env, info, classes::KeyboardInteractiveAuthenticationPrompt,
                     [](napi_env e, Prompt& p, napi_value v) { p.echo = js::to_bool(e, v); });
}

}  // namespace kelvane
