// Class instances backed by native values: wrap (a native value into a new instance of
// its class), unwrap (`this` of a member call), recover (a class-typed argument), the
// constructor every class gets, and the finalizer that frees the native value when
// JavaScript collects the instance.
//
// Names: a `*Value` is the shared pointer an object holds to its locked state (a `*Slot`, SshClient or SshTransport).
//
// Each instance is tagged with its class's type tag, and unwrap/recover check the tag
// before they touch the native value, so an object of another class (or of another
// addon) is refused with an error and never read.
// JavaScript thread.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "kelvane/frame/class_info.hpp"
#include "kelvane/frame/napi_js.hpp"

namespace kelvane {

// The box that holds one instance's native value; owned by its JavaScript object.
struct WrappedBase {
  explicit WrappedBase(const ClassInfo& cls, const std::type_info& type) : cls(&cls), type(&type) {}
  WrappedBase(const WrappedBase&) = delete;
  WrappedBase& operator=(const WrappedBase&) = delete;
  virtual ~WrappedBase() = default;
  const ClassInfo* cls;
  const std::type_info* type;
};

template <typename T>
struct WrappedNative final : WrappedBase {
  WrappedNative(const ClassInfo& cls, T v) : WrappedBase(cls, typeid(T)), value(std::move(v)) {}
  T value;
};

namespace js {

// The constructor callback of every class: throws "Class contains no `constructor`,
// can not new it!" unless native code is creating the instance.
napi_value native_only_constructor(napi_env env, napi_callback_info info);

// Makes a new instance of `cls` owning `box`. On failure the box is dropped.
napi_value wrap_box(napi_env env, const ClassInfo& cls, std::unique_ptr<WrappedBase> box);

// Which failure text a refused value gets: `this` of a member call, or a class-typed
// argument. The text is made only when it is thrown (every call unwraps).
enum class Lookup { Unwrap, Recover };
std::string lookup_message(const ClassInfo& cls, Lookup lookup);  // "Failed to unwrap exclusive reference of `X` ..."
                                                                  // "Failed to recover `X` type from napi value"
[[noreturn]] void fail_lookup(napi_status status, const ClassInfo& cls, Lookup lookup);

// The box behind `value` if it is an instance of `cls`; otherwise throws NodeError with
// the lookup's text and the call's status, or InvalidArg when the object belongs to
// another class.
WrappedBase& unwrap_box(napi_env env, napi_value value, const ClassInfo& cls, Lookup lookup);

// Whether a value is undefined or null (an absent optional argument).
bool is_absent(napi_env env, napi_value value);

// Instances alive in this thread's environment. For tests.
std::size_t live_instances();

template <typename T>
T& checked_value(WrappedBase& box, const ClassInfo& cls, Lookup lookup) {
  if (*box.type != typeid(T)) fail_lookup(napi_invalid_arg, cls, lookup);
  return static_cast<WrappedNative<T>&>(box).value;
}

// A new instance of `cls` holding `value`.
template <typename T>
napi_value wrap(napi_env env, const ClassInfo& cls, T value) {
  return wrap_box(env, cls, std::make_unique<WrappedNative<T>>(cls, std::move(value)));
}

// The native value behind `this` of a member of `cls`.
template <typename T>
T& unwrap(napi_env env, napi_value receiver, const ClassInfo& cls) {
  return checked_value<T>(unwrap_box(env, receiver, cls, Lookup::Unwrap), cls, Lookup::Unwrap);
}

// The native value of a class-typed argument.
template <typename T>
T& recover(napi_env env, napi_value value, const ClassInfo& cls) {
  return checked_value<T>(unwrap_box(env, value, cls, Lookup::Recover), cls, Lookup::Recover);
}

// As recover, with undefined and null meaning absent.
template <typename T>
T* recover_optional(napi_env env, napi_value value, const ClassInfo& cls) {
  if (is_absent(env, value)) return nullptr;
  return &recover<T>(env, value, cls);
}

}  // namespace js
}  // namespace kelvane
