// The module entry Node calls once per JavaScript environment that loads kelvane.
// JavaScript thread.
#include "kelvane/frame/export_registry_js.hpp"
#include "kelvane/frame/guard_js.hpp"

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  return kelvane::js::invoke(env, [&] {
    kelvane::js::ExportRegistry::instance().define_module(env, exports);
    return exports;
  });
}
