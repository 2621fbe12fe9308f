/*
 * Wraps native values in JavaScript class instances and gets them back. wrap_box finds the class's
 * constructor in the environment's registry and builds an instance with constructing_natively set,
 * so native_only_constructor lets it pass. It then tags the object with the class's type tag,
 * attaches the box with napi_wrap, and records the box and its weak reference in the thread's
 * table. finalize_box removes that record and frees the box when JavaScript collects the object.
 * unwrap_box accepts a value only if it has wrapped data, carries the class's tag, and holds a box
 * that names the same tag.
 */
#include "kelvane/frame/class_js.hpp"

#include <unordered_map>

#include "kelvane/frame/env_state_js.hpp"
#include "kelvane/frame/guard_js.hpp"

namespace kelvane::js {
namespace {

// Set while wrap constructs an instance, so that the constructor lets it through.
thread_local bool constructing_natively = false;

// This thread's live instances: box -> the weak reference napi_wrap gave us.
std::unordered_map<WrappedBase*, napi_ref>& wrapped_objects() {
  thread_local std::unordered_map<WrappedBase*, napi_ref> table;
  return table;
}

// Erases the table entry before the box is freed, so the address leaves the table before it can be
// reused; the reference is deleted last.
void finalize_box(napi_env env, void* data, void*) {
  invoke_from_node(env, [&] {
    auto* box = static_cast<WrappedBase*>(data);
    napi_ref weak = nullptr;
    auto& table = wrapped_objects();
    if (auto it = table.find(box); it != table.end()) {
      weak = it->second;
      table.erase(it);
    }
    delete box;
    if (weak) napi_delete_reference(env, weak);
  });
}

napi_type_tag type_tag(const ClassInfo& cls) { return napi_type_tag{cls.tag_lower, cls.tag_upper}; }

}  // namespace

// Returning nullptr gives undefined, so new yields the object that napi_new_instance built; any
// other new throws.
napi_value native_only_constructor(napi_env env, napi_callback_info) {
  return invoke(env, [&]() -> napi_value {
    if (!constructing_natively) napi_throw_error(env, nullptr, "Class contains no `constructor`, can not new it!");
    return nullptr;
  });
}

napi_value wrap_box(napi_env env, const ClassInfo& cls, std::unique_ptr<WrappedBase> box) {
  const auto& classes = env_state(env).classes;
  const auto it = classes.find(std::string_view(cls.js_name));
  if (it == classes.end()) {
    fail(napi_invalid_arg, std::string("Failed to get the constructor of class `") + cls.js_name +
                               "`: it is not defined in this environment");
  }
  napi_value constructor;
  if (const auto s = napi_get_reference_value(env, it->second, &constructor); s != napi_ok || !constructor) {
    fail(s == napi_ok ? napi_generic_failure : s,
         std::string("Failed to get constructor reference of class `") + cls.type_path + "`");
  }
  napi_value object;
  // The flag is cleared whatever the status, so a later JavaScript new is refused again.
  constructing_natively = true;
  const napi_status constructed = napi_new_instance(env, constructor, 0, nullptr, &object);
  constructing_natively = false;
  if (constructed != napi_ok) fail(constructed, std::string("Failed to construct class `") + cls.type_path + "`");

  const auto tag = type_tag(cls);
  if (const auto s = napi_type_tag_object(env, object, &tag); s != napi_ok) {
    fail(s, std::string("Failed to wrap native object of class `") + cls.type_path + "`");
  }
  napi_ref weak;
  // The box stays owned by the unique_ptr until napi_wrap succeeds, so each earlier failure frees
  // it.
  if (const auto s = napi_wrap(env, object, box.get(), &finalize_box, nullptr, &weak); s != napi_ok) {
    fail(s, std::string("Failed to wrap native object of class `") + cls.type_path + "`");
  }
  auto& table = wrapped_objects();
  WrappedBase* key = box.release();
  // An entry already under this address has its reference deleted before it is replaced, which
  // keeps one reference per key.
  if (auto old = table.find(key); old != table.end()) {
    napi_delete_reference(env, old->second);
    table.erase(old);
  }
  table.emplace(key, weak);
  return object;
}

WrappedBase& unwrap_box(napi_env env, napi_value value, const ClassInfo& cls, Lookup lookup) {
  void* data = nullptr;
  if (const auto s = napi_unwrap(env, value, &data); s != napi_ok || !data) {
    fail_lookup(s == napi_ok ? napi_invalid_arg : s, cls, lookup);
  }
  const auto tag = type_tag(cls);
  bool matches = false;
  if (const auto s = napi_check_object_type_tag(env, value, &tag, &matches); s != napi_ok) fail_lookup(s, cls, lookup);
  if (!matches) fail_lookup(napi_invalid_arg, cls, lookup);
  auto* box = static_cast<WrappedBase*>(data);
  // Besides the object's tag, the box's own class must carry the same tags, so a tagged object
  // holding another class's box is refused.
  if (box->cls->tag_lower != cls.tag_lower || box->cls->tag_upper != cls.tag_upper) {
    fail_lookup(napi_invalid_arg, cls, lookup);
  }
  return *box;
}

// For js_name SshClient and Recover this gives: Failed to recover `SshClient` type from napi
// value.
std::string lookup_message(const ClassInfo& cls, Lookup lookup) {
  if (lookup == Lookup::Unwrap) {
    return std::string("Failed to unwrap exclusive reference of `") + cls.js_name + "` type from napi value";
  }
  return std::string("Failed to recover `") + cls.js_name + "` type from napi value";
}

void fail_lookup(napi_status status, const ClassInfo& cls, Lookup lookup) { fail(status, lookup_message(cls, lookup)); }

bool is_absent(napi_env env, napi_value value) {
  napi_valuetype type;
  check(napi_typeof(env, value, &type), "Failed to read the JavaScript value as an optional value");
  return type == napi_undefined || type == napi_null;
}

std::size_t live_instances() { return wrapped_objects().size(); }

}  // namespace kelvane::js
