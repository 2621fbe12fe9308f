// The ExportRegistry: every function, enum object, constant and class a module puts on
// `exports`, recorded at load time (before Node calls the module entry) and created
// once per environment by define_module().
// Registration: the loading thread, at load time. define_module(): JavaScript thread.
#pragma once

#include <cstdint>
#include <functional>
#include <shared_mutex>
#include <span>
#include <string>
#include <vector>

#include "kelvane/frame/class_info.hpp"
#include "kelvane/frame/enum_info.hpp"
#include "kelvane/frame/napi_js.hpp"

namespace kelvane {
struct EnvState;
}

namespace kelvane::js {

// One entry of a class's property table.
struct ClassProperty {
  const char* name;
  napi_callback getter = nullptr;
  napi_callback setter = nullptr;
  napi_callback method = nullptr;
  napi_value value = nullptr;
  napi_property_attributes attributes = napi_default;
  bool constructor = false;
};

// Instance members are writable, enumerable and configurable (7); statics carry the
// static bit alone (1024).
inline constexpr auto kInstanceAttributes =
    static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
inline constexpr auto kStaticAttributes = napi_static;

constexpr ClassProperty accessor(const char* name, napi_callback getter, napi_callback setter) {
  return ClassProperty{name, getter, setter, nullptr, nullptr, kInstanceAttributes, false};
}
constexpr ClassProperty method(const char* name, napi_callback callback) {
  return ClassProperty{name, nullptr, nullptr, callback, nullptr, kInstanceAttributes, false};
}
constexpr ClassProperty static_method(const char* name, napi_callback callback) {
  return ClassProperty{name, nullptr, nullptr, callback, nullptr, kStaticAttributes, false};
}

// What a subsystem's binding declares of the JavaScript API, beside the functions it
// names (in its *_js.cpp), for the module's load-time table to take. Both are constant
// data (constinit), so that the table can read them whatever the order in which the
// files' initializers run.
//
// A class's members: its accessors, then its methods (instance members, on the
// prototype) or statics (on the constructor), in the order JavaScript lists them.
struct ClassMembers {
  const ClassInfo& cls;
  std::span<const ClassProperty> properties;
};
// A module function: its JavaScript name, the native name that the failure to create
// it names ("Failed to register function `parse_key`"), and its callback.
struct ExportedFunction {
  const char* js_name;
  const char* native_name;
  napi_callback callback;
};

class ExportRegistry {
 public:
  // Creates an export's value; throws NodeError on failure.
  using Creator = std::function<napi_value(napi_env)>;

  static ExportRegistry& instance();

  void add_export(std::string name, Creator creator);
  // Creates the class entry, or appends to the one registered before under `cls`.
  void add_class(const ClassInfo& cls, std::vector<ClassProperty> properties);

  // Puts every export and class on `exports` in this environment; a failure is thrown
  // into the environment and the rest go on. Then sets the environment up (runtime,
  // cleanup). JavaScript thread.
  void define_module(napi_env env, napi_value exports) const;

 private:
  struct ExportItem {
    std::string name;
    Creator creator;
  };
  struct ClassItem {
    const ClassInfo* cls;
    std::vector<ClassProperty> properties;
  };
  // Defines one class, records it in the environment's ClassRegistry and puts it on
  // `exports`; a failure is thrown into the environment.
  static void define_class(napi_env env, EnvState& state, napi_value exports, const ClassInfo& cls,
                           const std::vector<ClassProperty>& properties);

  mutable std::shared_mutex mutex_;
  std::vector<ExportItem> exports_;
  std::vector<ClassItem> classes_;
};

// Registrations, as the module's load-time table lists them.
struct Registration {
  std::function<void(ExportRegistry&)> apply;
};

// A module function.
Registration export_function(const ExportedFunction& function);
// An object of int32 values, one per variant.
Registration export_enum(const EnumInfo& info);
// A uint32 constant.
Registration export_u32(const char* name, std::uint32_t value);
// A class's first registration, with its accessors (possibly none).
Registration register_fields(const ClassMembers& members);
// A class's further registration, with its methods and statics.
Registration register_methods(const ClassMembers& members);

// Creates an enum object (exposed for tests of the failure texts).
napi_value create_enum_object(napi_env env, const EnumInfo& info);

}  // namespace kelvane::js
