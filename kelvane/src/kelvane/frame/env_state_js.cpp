#include "kelvane/frame/env_state_js.hpp"

#include <stdexcept>

#include "kelvane/frame/guard_js.hpp"
#include "kelvane/frame/runtime_slot.hpp"

namespace kelvane::js {
namespace {

// The environment's instance data goes last, after the finalizers of its wrapped
// objects (Node-API finalizes an environment's references before its instance data).
// Those finalizers may still release native values that own sockets and timers of the
// runtime, so the environment is counted out, and the last one drops the runtime, here
// rather than in the cleanup hook, which Node runs before them.
void finalize_state(napi_env env, void* data, void*) {
  std::unique_ptr<EnvState> state(static_cast<EnvState*>(data));
  invoke_from_node(env, [&] {
    for (auto& [name, ref] : state->classes) napi_delete_reference(env, ref);
    if (state->thread) state->thread->close();
    if (state->counted) RuntimeSlot::instance().leave();
  });
}

// Environment cleanup: runs once when the environment ends, before its objects are
// finalized. The values that must end with it are asked to, and from here on nothing
// more is delivered to JavaScript (so the guard has nowhere to raise a failure).
void cleanup(void* data) {
  invoke_from_node(nullptr, [&] {
    auto& state = *static_cast<EnvState*>(data);
    auto ending = std::move(state.ending);
    for (auto& weak : ending) {
      if (auto value = weak.lock()) value->end_with_environment();
    }
    state.thread->close();
  });
}

}  // namespace

void setup_environment(napi_env env) {
  auto state = std::make_unique<EnvState>();
  state->env = env;
  state->thread = JsThread::create(env);
  EnvState& st = *state;
  check(napi_set_instance_data(env, state.get(), &finalize_state, nullptr), "Failed to set the module's instance data");
  (void)state.release();
  try {
    RuntimeSlot::instance().enter();
  } catch (const std::exception& e) {
    fail(napi_generic_failure, std::string("Failed to create the asynchronous runtime: ") + e.what());
  }
  st.counted = true;
  // The instance data outlives the cleanup hooks (it is finalized after them).
  const napi_status status = napi_add_env_cleanup_hook(env, &cleanup, &st);
  if (status != napi_ok) fail(status, "Failed to add the environment cleanup hook");
}

void end_with_environment(napi_env env, std::weak_ptr<EndsWithEnvironment> value) {
  auto& ending = env_state(env).ending;
  // Forget the values that are gone, now and then, so the list stays as long as the live ones.
  if (ending.size() >= 16 && (ending.size() & (ending.size() - 1)) == 0) {
    std::erase_if(ending, [](const auto& weak) { return weak.expired(); });
  }
  ending.push_back(std::move(value));
}

EnvState& env_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok || !data) {
    fail(napi_generic_failure, "The kelvane module is not initialized in this environment");
  }
  return *static_cast<EnvState*>(data);
}

}  // namespace kelvane::js
