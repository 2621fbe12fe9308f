/*
 * Refuses calls to members that have no body: both entry points run inside method(), the instance
 * one first unwraps `this` against its class, and refuse() builds a GenericFailure error and
 * either throws it or returns a promise already rejected with it.
 */
#include "frame/not_implemented_js.hpp"

#include <string>

#include "frame/call_js.hpp"
#include "frame/class_js.hpp"
#include "frame/js_error_js.hpp"

namespace kelvane::js {
namespace {

napi_value refuse(napi_env env, const char* member, Mode mode) {
  NodeError error(Status::GenericFailure, std::string("not implemented: ") + member);
  // Sync throws the NodeError out of the lambda; only Async reaches the promise path.
  if (mode == Mode::Sync) throw error;
  napi_deferred deferred;
  napi_value promise;
  check(napi_create_promise(env, &deferred, &promise), "");
  napi_reject_deferred(env, deferred, error_to_js_value(env, error));
  return promise;
}

}  // namespace

napi_value not_implemented(napi_env env, napi_callback_info info, const char* member, Mode mode) {
  return method(env, info, 0, [&](Call&) { return refuse(env, member, mode); });
}

napi_value not_implemented(napi_env env, napi_callback_info info, const ClassInfo& cls, const char* member, Mode mode) {
  return method(env, info, 0, [&](Call& call) {
    const auto message = unwrap_message(cls);
    unwrap_box(env, call.this_value(), cls, message);
    return refuse(env, member, mode);
  });
}

}  // namespace kelvane::js
