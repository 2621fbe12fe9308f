/*
 * Converts between NodeError and JavaScript: it builds Error objects from a status and reason,
 * throws them as the pending or an uncaught exception, and turns a thrown value back into a
 * NodeError. Wherever an error is thrown, an exception that is already pending takes its place, so
 * the first failure of a call is the one that surfaces.
 */
#include "kelvane/frame/js_error_js.hpp"

#include <optional>

#include "kelvane/frame/js_thread_js.hpp"

namespace kelvane::js {

napi_value make_error(napi_env env, Status status, const std::string& reason) {
  const auto name = status_name(status);
  napi_value code;
  napi_value message;
  napi_value error;
  check(napi_create_string_utf8(env, name.data(), name.size(), &code), "Failed to create the error code string");
  check(napi_create_string_utf8(env, reason.data(), reason.size(), &message), "Failed to create the error message");
  check(napi_create_error(env, code, message, &error), "Failed to create the error object");
  return error;
}

napi_value error_to_js_value(napi_env env, const NodeError& error) {
  // For example, a held thrown string, without keeps_value, is not an Error, so a new Error is
  // made from its reason.
  if (error.value()) {
    napi_value value = error.value()->get(env);
    if (error.keeps_value()) return value;
    bool is_error = false;
    if (napi_is_error(env, value, &is_error) == napi_ok && is_error) return value;
  }
  return make_error(env, error.status(), error.reason());
}

napi_value error_held_value(napi_env env, const NodeError& error) {
  if (error.value()) return error.value()->get(env);
  return make_error(env, error.status(), error.reason());
}

void throw_error(napi_env env, const NodeError& error) noexcept {
  // The exception is already in the environment; there is nothing to add.
  if (error.status() == Status::PendingException) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value exception;
    // The pending exception is cleared and thrown again, so it wins over `error`.
    if (napi_get_and_clear_last_exception(env, &exception) == napi_ok) napi_throw(env, exception);
    return;
  }
  try {
    napi_throw(env, error_to_js_value(env, error));
  } catch (...) {
    // Making the Error failed, so the simpler napi_throw_error is used with the same code and
    // reason.
    const auto name = status_name(error.status());
    napi_throw_error(env, std::string(name).c_str(), error.reason().c_str());
  }
}

void raise_uncaught(napi_env env, const NodeError& error) noexcept {
  throw_error(env, error);
  bool pending = false;
  napi_value exception;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending &&
      napi_get_and_clear_last_exception(env, &exception) == napi_ok) {
    // Node then handles it like an uncaught exception of an event callback.
    napi_fatal_exception(env, exception);
  }
}

std::optional<NodeError> take_pending_exception(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok || !pending) return std::nullopt;
  napi_value exception;
  if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) return std::nullopt;
  return error_from_value(env, exception);
}

NodeError error_from_value(napi_env env, napi_value value, Status status) {
  std::string reason;
  napi_value text;
  if (napi_coerce_to_string(env, value, &text) == napi_ok) {
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env, text, nullptr, 0, &length) == napi_ok) {
      // The extra byte holds the terminating NUL that the copy writes; the resize after it trims
      // that byte off.
      reason.resize(length + 1);
      napi_get_value_string_utf8(env, text, reason.data(), reason.size(), &length);
      reason.resize(length);
    }
  } else {
    // A value without a string form (a Symbol, say): clear what the coercion threw.
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
    reason = "JavaScript value without a string form";
  }
  // reference_any boxes the value, so primitives such as strings can be held too.
  return NodeError(status, std::move(reason), reference_any(env, value));
}

}  // namespace kelvane::js
