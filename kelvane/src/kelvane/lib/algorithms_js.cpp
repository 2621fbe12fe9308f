// supportedMacs, supportedCiphers, supportedKeyTypes, supportedKexAlgorithms and
// supportedCompressionAlgorithms: fresh arrays of the SSH library's registry names.
// Arguments and `this` are ignored. JavaScript thread.
#include <span>
#include <string_view>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/lib/exports_js.hpp"
#include "ssh/names.hpp"

namespace kelvane {
namespace {

napi_value names(napi_env env, std::span<const std::string_view> list) {
  return js::invoke(env, [&] { return js::from_string_array(env, list); });
}

}  // namespace

napi_value supported_macs(napi_env env, napi_callback_info) { return names(env, kv::ssh::names::macs()); }
napi_value supported_ciphers(napi_env env, napi_callback_info) { return names(env, kv::ssh::names::ciphers()); }
napi_value supported_key_types(napi_env env, napi_callback_info) { return names(env, kv::ssh::names::key_types()); }
napi_value supported_kex_algorithms(napi_env env, napi_callback_info) {
  return names(env, kv::ssh::names::kex_algorithms());
}
napi_value supported_compression_algorithms(napi_env env, napi_callback_info) {
  return names(env, kv::ssh::names::compressions());
}

}  // namespace kelvane
