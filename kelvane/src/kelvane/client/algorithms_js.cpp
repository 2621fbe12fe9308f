// supportedMacs, supportedCiphers, supportedKeyTypes, supportedKexAlgorithms and
// supportedCompressionAlgorithms: fresh arrays of the SSH library's registry names.
// Arguments and `this` are ignored. JavaScript thread.
#include <span>
#include <string_view>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/client/exports_js.hpp"
#include "ssh/names.hpp"

namespace kelvane {
namespace {

// The template parameter is the library function that returns the list. Each export gets its own
// callback instantiation with no state of its own.
template <std::span<const std::string_view> (*List)()>
napi_value names(napi_env env, napi_callback_info) {
  // List() is called on every invocation, and the span it returns is converted directly into a new
  // JavaScript array.
  return js::invoke(env, [&] { return js::from_string_array(env, List()); });
}

}  // namespace

// Each export pairs the JavaScript name with a snake_case name and the names instantiation for its
// list.
constinit const js::ExportedFunction supported_macs_export{"supportedMacs", "supported_macs",
                                                           names<kv::ssh::names::macs>};
constinit const js::ExportedFunction supported_ciphers_export{"supportedCiphers", "supported_ciphers",
                                                              names<kv::ssh::names::ciphers>};
constinit const js::ExportedFunction supported_key_types_export{"supportedKeyTypes", "supported_key_types",
                                                                names<kv::ssh::names::key_types>};
constinit const js::ExportedFunction supported_kex_algorithms_export{
    "supportedKexAlgorithms", "supported_kex_algorithms", names<kv::ssh::names::kex_algorithms>};
// The compression list comes from names::compressions, though the export's names say "compression
// algorithms".
constinit const js::ExportedFunction supported_compression_algorithms_export{
    "supportedCompressionAlgorithms", "supported_compression_algorithms", names<kv::ssh::names::compressions>};

}  // namespace kelvane
