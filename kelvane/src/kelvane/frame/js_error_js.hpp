// NodeError to JavaScript: the Error value a NodeError stands for, and throwing it as
// the pending exception of the current call (an exception already pending wins) or as
// an uncaught exception.
// JavaScript thread.
#pragma once

#include <optional>
#include <string>

#include "kelvane/frame/napi_js.hpp"
#include "kelvane/frame/node_error.hpp"

namespace kelvane::js {

// A new Error with `message` = reason and an own `code` = the status name.
napi_value make_error(napi_env env, Status status, const std::string& reason);

// The JavaScript value of an error: the Error object it holds, if it holds one (any
// value it holds, when it keeps its value), or else a new Error made from its status
// and reason. Throws NodeError if even that cannot be made.
napi_value error_to_js_value(napi_env env, const NodeError& error);

// The value an error holds, whatever it is (for error-first callbacks), or else a new
// Error made from its status and reason.
napi_value error_held_value(napi_env env, const NodeError& error);

// Raises the error in JavaScript. PendingException does nothing; an exception already
// pending is thrown again in its place. Never throws.
void throw_error(napi_env env, const NodeError& error) noexcept;

// Hands the error to Node as an uncaught exception, for a failure that no JavaScript
// caller receives; an exception already pending goes in its place. Never throws.
void raise_uncaught(napi_env env, const NodeError& error) noexcept;

// Takes the pending exception, if any, as a NodeError that holds the thrown value.
std::optional<NodeError> take_pending_exception(napi_env env);

// A NodeError carrying a JavaScript value (a thrown or rejected value); its reason is
// the value's string form, used when the value is not an Error.
NodeError error_from_value(napi_env env, napi_value value, Status status = Status::GenericFailure);

}  // namespace kelvane::js
