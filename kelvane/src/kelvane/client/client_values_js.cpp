// The members of the plain result classes, with their member tables: SshAuthResult,
// KeyboardInteractiveAuthenticationState and KeyboardInteractiveAuthenticationPrompt.
// Getters return fresh JavaScript values (arrays and prompts are new at each read);
// setters convert first and replace the field only when the conversion succeeded.
// JavaScript thread.
#include <optional>
#include <string>
#include <vector>

#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/field_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/client/classes.hpp"
#include "kelvane/client/client_auth.hpp"
#include "kelvane/client/client_keyboard_interactive.hpp"
#include "kelvane/client/exports_js.hpp"

namespace kelvane {
namespace {

using Result = SshAuthResult;
using State = KeyboardInteractiveState;
using Prompt = KeyboardInteractivePrompt;

// Getter converter for the string-list fields: each read builds a new array from the stored
// vector, so changing the returned array never changes the record.
napi_value string_array(napi_env env, const std::vector<std::string>& texts) {
  return js::from_string_array(env, texts);
}

// A new array of new prompt objects, or null.
napi_value prompt_array(napi_env env, const std::optional<std::vector<Prompt>>& prompts) {
  // Absent prompts read as null, while a present but empty list reads as an empty array, which
  // keeps the two cases apart.
  if (!prompts) return js::null(env);
  return js::array_of(env, prompts->size(), [&](std::size_t i) {
    // Each element is copied into a new wrapped prompt object, so setters called on a returned
    // prompt change only that copy and never the stored state.
    return js::wrap(env, classes::KeyboardInteractiveAuthenticationPrompt, Prompt((*prompts)[i]));
  });
}

using Results = js::Fields<classes::SshAuthResult>;
using States = js::Fields<classes::KeyboardInteractiveAuthenticationState>;
using Prompts = js::Fields<classes::KeyboardInteractiveAuthenticationPrompt>;

// Each entry pairs a getter converter with a setter converter under its JavaScript property name;
// a setter replaces the field only after its converter succeeds.
constexpr js::ClassProperty kSshAuthResult[] = {
    Results::field<&Result::success, js::from_bool, js::to_bool>("success"),
    Results::field<&Result::partial_success, js::from_bool, js::to_bool>("partialSuccess"),
    Results::field<&Result::remaining_methods, string_array, js::to_string_array>("remainingMethods"),
};

// The prompts entry is a method built from a getter alone, with no setter, so JavaScript calls it
// and gets a fresh array each time but cannot replace the list.
constexpr js::ClassProperty kKeyboardInteractiveState[] = {
    States::field<&State::state, js::from_string, js::to_string>("state"),
    States::field<&State::partial_success, js::from_bool, js::to_bool>("partialSuccess"),
    States::field<&State::name, js::from_optional_string, js::to_optional_string>("name"),
    States::field<&State::instructions, js::from_optional_string, js::to_optional_string>("instructions"),
    States::field<&State::remaining_methods, string_array, js::to_string_array>("remainingMethods"),
    js::method("prompts", States::get<&State::prompts, prompt_array>),
};

constexpr js::ClassProperty kKeyboardInteractivePrompt[] = {
    Prompts::field<&Prompt::prompt, js::from_string, js::to_string>("prompt"),
    Prompts::field<&Prompt::echo, js::from_bool, js::to_bool>("echo"),
};

}  // namespace

// constinit forces these tables to be initialized at compile time, so the load-time registry can
// read them from another translation unit with no initialization-order risk.
constinit const js::ClassMembers ssh_auth_result_members{classes::SshAuthResult, kSshAuthResult};
constinit const js::ClassMembers keyboard_interactive_state_members{classes::KeyboardInteractiveAuthenticationState,
                                                                    kKeyboardInteractiveState};
constinit const js::ClassMembers keyboard_interactive_prompt_members{classes::KeyboardInteractiveAuthenticationPrompt,
                                                                     kKeyboardInteractivePrompt};

}  // namespace kelvane
