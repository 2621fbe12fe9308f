// Members whose subsystem has not landed yet. They check `this` like the real member
// will, then refuse: a synchronous member throws, an asynchronous one returns a
// rejected promise, each with "not implemented: <JavaScript member name>". Nothing
// pretends to succeed.
// JavaScript thread.
#pragma once

#include "frame/class_info.hpp"
#include "frame/napi_js.hpp"

namespace kelvane::js {

enum class Mode { Sync, Async };

// A module function or a static member.
napi_value not_implemented(napi_env env, napi_callback_info info, const char* member, Mode mode);
// An instance member of `cls`.
napi_value not_implemented(napi_env env, napi_callback_info info, const ClassInfo& cls, const char* member, Mode mode);

}  // namespace kelvane::js
