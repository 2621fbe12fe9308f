// The boundary between Node and the addon. Every entry from Node into native code runs
// its body through one of these two, so that no C++ failure escapes into the C ABI; a
// failure becomes the JavaScript error it stands for (error_from_exception, with "Panic
// in native function" for one that is no error of ours).
//
// invoke(): a Node-API callback (every member and function, the module entry, the drain
// from an immediate). Its JavaScript caller receives the failure as the pending
// exception; the callback then returns undefined.
//
// invoke_from_node(): an entry that Node makes on its own (a call of the thread-safe
// function, a finalizer, the clean-up hook). No JavaScript caller is there to receive a
// failure, so it goes to Node as an uncaught exception, as a throwing event callback's
// does; where no JavaScript can run any more (`env` null: the clean-up hook) it is
// dropped. A finalizer that only deletes what it was given needs neither: a destructor
// does not throw.
// JavaScript thread.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/js_error_js.hpp"
#include "kelvane/frame/napi_js.hpp"

namespace kelvane::js {

namespace detail {

inline constexpr const char* kNativePanic = "Panic in native function";

// Runs `body`; the failure escaping it, as the NodeError it stands for.
template <typename F>
std::optional<NodeError> failure_of(F&& body) noexcept {
  try {
    std::forward<F>(body)();
  } catch (...) {
    return error_from_exception(std::current_exception(), kNativePanic);
  }
  return std::nullopt;
}

}  // namespace detail

template <typename F>
napi_value invoke(napi_env env, F&& body) noexcept {
  napi_value result = nullptr;
  if (auto failure = detail::failure_of([&] { result = body(); })) {
    throw_error(env, *failure);
    return nullptr;
  }
  return result;
}

template <typename F>
void invoke_from_node(napi_env env, F&& body) noexcept {
  auto failure = detail::failure_of(std::forward<F>(body));
  if (failure && env) raise_uncaught(env, *failure);
}

}  // namespace kelvane::js
