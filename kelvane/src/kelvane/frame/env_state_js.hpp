// The frame's state of one JavaScript environment (Node-API instance data): its
// ClassRegistry (class name -> constructor reference, filled when the module defines
// its classes), its JsThread, and the values that must end with it. setup_environment()
// also counts the environment into the process runtime and registers the cleanup hook
// that ends those values and closes the JsThread.
// JavaScript thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/frame/environment_end.hpp"
#include "kelvane/frame/js_thread_js.hpp"
#include "kelvane/frame/napi_js.hpp"

namespace kelvane {

struct EnvState {
  napi_env env = nullptr;
  std::shared_ptr<JsThread> thread;
  std::map<std::string, napi_ref, std::less<>> classes;    // ClassRegistry
  bool counted = false;                                    // counted in the runtime slot; counted out when finalized
  std::vector<std::weak_ptr<EndsWithEnvironment>> ending;  // ended by the cleanup hook
};

namespace js {

// Creates this environment's EnvState and enters the process runtime (creating it if
// needed). Throws NodeError when the runtime cannot be created.
void setup_environment(napi_env env);

// Keeps `value` weakly and asks it to end when this environment ends (if it is still
// alive then).
void end_with_environment(napi_env env, std::weak_ptr<EndsWithEnvironment> value);

// This environment's state. Throws NodeError (GenericFailure) if the module has not
// set the environment up.
EnvState& env_state(napi_env env);

}  // namespace js
}  // namespace kelvane
