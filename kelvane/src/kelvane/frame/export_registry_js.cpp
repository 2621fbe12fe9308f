/*
 * Keeps one process-wide table of module exports and class property lists and builds them on each
 * environment's `exports`. Registration closures fill the table through add_export and add_class.
 * define_module sets the environment up first, then creates every export with its Creator in the
 * order the exports were added. Then it defines each class: statics go on the constructor,
 * instance members on the prototype, and the constructor is recorded in the environment's state.
 * Writers lock the mutex exclusively and define_module shares it. A failed export or class is
 * thrown into the environment, and the rest are still defined.
 */
#include "kelvane/frame/export_registry_js.hpp"

#include <mutex>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/env_state_js.hpp"
#include "kelvane/frame/js_error_js.hpp"

namespace kelvane::js {

ExportRegistry& ExportRegistry::instance() {
  // Allocated and never deleted, so the registry is still there whatever order static destructors
  // run in.
  static ExportRegistry* registry = new ExportRegistry();
  return *registry;
}

// Names are not checked, so a second export under one name is also created and, being set later,
// replaces the first on `exports`.
void ExportRegistry::add_export(std::string name, Creator creator) {
  std::unique_lock lock(mutex_);
  exports_.push_back({std::move(name), std::move(creator)});
}

void ExportRegistry::add_class(const ClassInfo& cls, std::vector<ClassProperty> properties) {
  std::unique_lock lock(mutex_);
  // Found by ClassInfo address, so register_fields and then register_methods for one class build a
  // single entry, with accessors before methods.
  for (auto& item : classes_) {
    if (item.cls == &cls) {
      item.properties.insert(item.properties.end(), properties.begin(), properties.end());
      return;
    }
  }
  classes_.push_back({&cls, std::move(properties)});
}

void ExportRegistry::define_module(napi_env env, napi_value exports) const {
  // The environment's own state first: classes are recorded in it.
  try {
    // Class constructors are recorded in the environment's state, so the state must exist first;
    // if setup fails, nothing is defined.
    setup_environment(env);
  } catch (const NodeError& e) {
    throw_error(env, e);
    return;
  }
  EnvState& state = env_state(env);

  // A shared lock, so several environments (worker threads) can define the module at once.
  std::shared_lock lock(mutex_);
  for (const auto& item : exports_) {
    napi_value value;
    try {
      value = item.creator(env);
    } catch (...) {
      throw_error(env, error_from_exception(std::current_exception(), "Panic in module initialization"));
      continue;
    }
    if (const auto s = napi_set_named_property(env, exports, item.name.c_str(), value); s != napi_ok) {
      throw_error(env, NodeError(status_from_number(s), "Failed to register export `" + item.name + "`"));
    }
  }

  // Classes come after plain exports, so a class replaces an export of the same name.
  for (const auto& item : classes_) define_class(env, state, exports, *item.cls, item.properties);
}

namespace {

// Prototype members are defined on the prototype as plain properties rather than
// through the class template: a template method carries a receiver signature, and V8
// would answer a wrong `this` with its own "Illegal invocation" before our unwrap could
// say which class was expected.
napi_status define_prototype_members(napi_env env, napi_value constructor, const std::vector<ClassProperty>& members) {
  // With no prototype members, the prototype is not even looked up.
  if (members.empty()) return napi_ok;
  napi_value prototype;
  if (const auto s = napi_get_named_property(env, constructor, "prototype", &prototype); s != napi_ok) return s;
  std::vector<napi_property_descriptor> descriptors;
  descriptors.reserve(members.size());
  for (const auto& p : members) {
    napi_value value = p.value;
    if (p.method) {
      // A method becomes a function value in the descriptor, so the entry is a plain data property
      // with the member's attributes.
      if (const auto s = napi_create_function(env, p.name, NAPI_AUTO_LENGTH, p.method, nullptr, &value); s != napi_ok) {
        return s;
      }
    }
    descriptors.push_back(
        napi_property_descriptor{p.name, nullptr, nullptr, p.getter, p.setter, value, p.attributes, nullptr});
  }
  return napi_define_properties(env, prototype, descriptors.size(), descriptors.data());
}

}  // namespace

void ExportRegistry::define_class(napi_env env, EnvState& state, napi_value exports, const ClassInfo& cls,
                                  const std::vector<ClassProperty>& properties) {
  std::vector<napi_property_descriptor> statics;
  std::vector<ClassProperty> members;
  for (const auto& p : properties) {
    // The static bit alone decides the side: constructor descriptors here, prototype members after
    // napi_define_class.
    if (p.attributes & napi_static) {
      statics.push_back(
          napi_property_descriptor{p.name, nullptr, p.method, p.getter, p.setter, p.value, p.attributes, nullptr});
    } else {
      members.push_back(p);
    }
  }
  auto failed = [&](napi_status s) {
    throw_error(env, NodeError(status_from_number(s), std::string("Failed to register class `") + cls.js_name + "`"));
  };
  napi_value constructor;
  if (const auto s = napi_define_class(env, cls.js_name, NAPI_AUTO_LENGTH, &native_only_constructor, nullptr,
                                       statics.size(), statics.data(), &constructor);
      s != napi_ok) {
    return failed(s);
  }
  if (const auto s = define_prototype_members(env, constructor, members); s != napi_ok) return failed(s);
  napi_ref ref;
  // The strong reference keeps the constructor alive for as long as the state holds it, so it can
  // be found later by name.
  if (const auto s = napi_create_reference(env, constructor, 1, &ref); s != napi_ok) return failed(s);
  // Defining the module again in the same environment replaces the earlier constructor; its
  // reference is deleted so it does not stay alive.
  if (auto old = state.classes.find(std::string_view(cls.js_name)); old != state.classes.end()) {
    napi_delete_reference(env, old->second);
    state.classes.erase(old);
  }
  state.classes.emplace(cls.js_name, ref);
  if (const auto s = napi_set_named_property(env, exports, cls.js_name, constructor); s != napi_ok) failed(s);
}

Registration export_function(const ExportedFunction& function) {
  // Copies the ExportedFunction; its name strings and callback must still be valid whenever an
  // environment loads the module.
  return {[=](ExportRegistry& registry) {
    registry.add_export(function.js_name, [=](napi_env env) {
      napi_value fn;
      if (const auto s = napi_create_function(env, function.js_name, NAPI_AUTO_LENGTH, function.callback, nullptr, &fn);
          s != napi_ok) {
        fail(s, std::string("Failed to register function `") + function.native_name + "`");
      }
      return fn;
    });
  }};
}

napi_value create_enum_object(napi_env env, const EnumInfo& info) {
  napi_value object;
  check(napi_create_object(env, &object), "Failed to create napi object");
  for (const auto& variant : info.variants) {
    napi_value value;
    check(napi_create_int32(env, variant.value, &value), "Failed to convert i32 into a JavaScript number");
    if (const auto s = napi_set_named_property(env, object, variant.name, value); s != napi_ok) {
      fail(s, std::string("Failed to defined enum `") + info.name + "`");
    }
  }
  return object;
}

Registration export_enum(const EnumInfo& info) {
  // Captures `info` by reference, so the EnumInfo must live as long as the registry.
  return {[&info](ExportRegistry& registry) {
    registry.add_export(info.name, [&info](napi_env env) { return create_enum_object(env, info); });
  }};
}

Registration export_u32(const char* name, std::uint32_t value) {
  return {[=](ExportRegistry& registry) {
    registry.add_export(name, [=](napi_env env) {
      napi_value v;
      check(napi_create_uint32(env, value, &v), "Failed to convert u32 into a JavaScript number");
      return v;
    });
  }};
}

namespace {

// The registration of the accessors of `members` (or of the rest), in their order.
Registration register_members(const ClassMembers& members, bool accessors) {
  std::vector<ClassProperty> picked;
  for (const auto& p : members.properties) {
    // An entry with a getter or setter counts as an accessor; the others (methods and statics) go
    // to register_methods.
    if ((p.getter || p.setter) == accessors) picked.push_back(p);
  }
  return {
      [&cls = members.cls, picked = std::move(picked)](ExportRegistry& registry) { registry.add_class(cls, picked); }};
}

}  // namespace

Registration register_fields(const ClassMembers& members) { return register_members(members, true); }
Registration register_methods(const ClassMembers& members) { return register_members(members, false); }

}  // namespace kelvane::js
