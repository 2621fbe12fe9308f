// The accessors of plain data members of a class's native value, made from the member
// and its two conversions. With `using Results = js::Fields<classes::SshAuthResult>;`
// the member-table entry of SshAuthResult.success is
//   Results::field<&SshAuthResult::success, js::from_bool, js::to_bool>("success")
// The getter returns from(env, member) of the value behind `this`; the setter converts
// its argument with to(env, argument), stores it (a failed conversion leaves the member
// as it was) and returns undefined.
// JavaScript thread.
#pragma once

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_info.hpp"
#include "kelvane/frame/export_registry_js.hpp"
#include "kelvane/frame/values_js.hpp"

namespace kelvane::js {

namespace detail {

template <typename M>
struct MemberOf;
template <typename T, typename V>
struct MemberOf<V T::*> {
  using Class = T;
};

}  // namespace detail

template <const ClassInfo& Cls>
struct Fields {
  template <auto Member, auto From>
  static napi_value get(napi_env env, napi_callback_info info) {
    using T = typename detail::MemberOf<decltype(Member)>::Class;
    return method(env, info, 0, [](Call& call) { return From(call.env(), call.unwrap_this<T>(Cls).*Member); });
  }

  template <auto Member, auto To>
  static napi_value set(napi_env env, napi_callback_info info) {
    using T = typename detail::MemberOf<decltype(Member)>::Class;
    return method(env, info, 1, [](Call& call) {
      T& value = call.unwrap_this<T>(Cls);
      value.*Member = To(call.env(), call.arg(0));
      return undefined(call.env());
    });
  }

  template <auto Member, auto From, auto To>
  static constexpr ClassProperty field(const char* name) {
    return accessor(name, &get<Member, From>, &set<Member, To>);
  }
};

}  // namespace kelvane::js
