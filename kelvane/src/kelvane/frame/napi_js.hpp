// The Node-API C interface and the one way the frame reports a failed call: a NodeError
// exception with the call's status and our message. Everything declared in frame/*_js
// headers runs on the JavaScript thread unless its comment says otherwise.
#pragma once

#include <node_api.h>

#include <string>

#include "kelvane/frame/node_error.hpp"

namespace kelvane::js {

[[noreturn]] inline void fail(napi_status status, std::string message) {
  throw NodeError(status_from_number(static_cast<int>(status)), std::move(message));
}

// JavaScript thread. Throws NodeError(status, message) unless the call succeeded.
inline void check(napi_status status, const char* message) {
  if (status != napi_ok) fail(status, message);
}

}  // namespace kelvane::js
