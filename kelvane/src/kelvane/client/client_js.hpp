// What connect and the SshClient members share on the JavaScript thread: the resolver
// that wraps a new SshClient.
// JavaScript thread.
#pragma once

#include "kelvane/frame/call_js.hpp"
#include "kelvane/client/client.hpp"

namespace kelvane {

// The resolver of connect: a new JavaScript SshClient owning the value.
napi_value resolve_ssh_client(napi_env env, SshClientValue&& client);

}  // namespace kelvane
