// Entry points of the quorrel addon. NODE_API_MODULE provides
// napi_register_module_v1 and node_api_module_get_api_version_v1 (which
// returns NAPI_VERSION, 8) with C linkage; Init keeps its C++ signature.

#include <napi.h>

#include "working_directory.hpp"

// Sets the unnamed getWorkingDirectoryFromPID function on `exports`.
// Runs on the JavaScript thread, once per environment that loads the addon.
__attribute__((visibility("default"))) Napi::Object Init(Napi::Env env, Napi::Object exports) {
  Napi::Function function = Napi::Function::New<quorrel::GetWorkingDirectoryFromPID>(env, nullptr);
  if (function.IsEmpty()) return exports;  // its exception is pending and fails the load
  exports.Set("getWorkingDirectoryFromPID", function);
  return exports;
}

NODE_API_MODULE(quorrel, Init)
