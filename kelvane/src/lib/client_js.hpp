// What connect and the SshClient members share on the JavaScript thread: the reference
// a call takes on a class-typed argument before converting it, and the resolver that
// wraps a new SshClient.
// JavaScript thread.
#pragma once

#include <cstddef>

#include "frame/call_js.hpp"
#include "lib/client.hpp"

namespace kelvane {

// Node-API's verdict on referencing argument `index`, before anything is converted:
// throws "failed to create napi ref" with the call's status when the value cannot be
// referenced (undefined, a number, ...).
void check_referenceable(js::Call& call, std::size_t index);

// check_referenceable, then the argument's native value, referenced until the call
// settles.
template <typename T>
T& hold_arg_referenced_first(js::Call& call, std::size_t index, const ClassInfo& cls) {
  check_referenceable(call, index);
  return call.hold_arg<T>(index, cls);
}

// The resolver of connect: a new JavaScript SshClient owning the value.
napi_value resolve_ssh_client(napi_env env, SshClientValue&& client);

}  // namespace kelvane
