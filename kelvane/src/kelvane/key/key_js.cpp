// parseKey, parsePublicKey and the members of SshKeyPair and SshPublicKey, with their
// member tables.
// JavaScript thread: every member is synchronous and returns or throws at once.
#include <optional>
#include <string>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/key/classes.hpp"
#include "kelvane/key/exports_js.hpp"
#include "kelvane/key/key_values.hpp"

namespace kelvane::key {
namespace {

// Reads the key text from the first argument and an optional passphrase from the second, then
// decodes them. The resulting pair is wrapped as a new SshKeyPair object, and decoding errors
// propagate as the SSH library's Error.
napi_value parse_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    const std::string data = js::to_string(call.env(), call.arg(0));
    // Converted before anything is decoded: a bad passphrase type throws first.
    const std::optional<std::string> passphrase = js::optional(call.env(), call.arg(1), js::to_string);
    // The string_view points into `passphrase`, which lives until this lambda returns, so it stays
    // valid for the whole decode.
    SshKeyPair pair = decode_key_pair(data, passphrase ? std::optional<std::string_view>(*passphrase) : std::nullopt);
    return js::wrap(call.env(), classes::SshKeyPair, std::move(pair));
  });
}

napi_value parse_public_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    const std::string data = js::to_string(call.env(), call.arg(0));
    // The decoded key is a temporary that is moved straight into the new SshPublicKey wrapper.
    return js::wrap(call.env(), classes::SshPublicKey, decode_public_key(data));
  });
}

napi_value ssh_key_pair_public_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // This throws when `this` is not an SshKeyPair. public_key_of then copies the key, so the
    // returned SshPublicKey is independent of the pair object.
    const auto& pair = call.unwrap_this<SshKeyPair>(classes::SshKeyPair);
    return js::wrap(call.env(), classes::SshPublicKey, public_key_of(pair));
  });
}

// An SshPublicKey method: the key's `Render` as a JavaScript value (`ToJs`).
template <auto Render, auto ToJs>
napi_value public_key_method(napi_env env, napi_callback_info info) {
  // Each instantiation is its own plain function with no state, which is what lets it sit in the
  // constexpr member tables below.
  return js::method(env, info, 0, [](js::Call& call) {
    return ToJs(call.env(), Render(call.unwrap_this<SshPublicKey>(classes::SshPublicKey)));
  });
}

constexpr js::ClassProperty kSshKeyPair[] = {
    js::method("publicKey", ssh_key_pair_public_key),
};

constexpr js::ClassProperty kSshPublicKey[] = {
    js::method("algorithm", public_key_method<algorithm_name, js::from_string>),
    js::method("base64", public_key_method<wire_base64, js::from_string>),
    js::method("bytes", public_key_method<wire_bytes, static_cast<napi_value (*)(napi_env, std::vector<std::uint8_t>)>(
                                                          js::uint8_array)>),
    js::method("fingerprint", public_key_method<fingerprint, js::from_string>),
};

}  // namespace

// constinit forces constant initialization, so the load-time table can read these regardless of
// static initialization order.
constinit const js::ExportedFunction parse_key_export{"parseKey", "parse_key", parse_key};
constinit const js::ExportedFunction parse_public_key_export{"parsePublicKey", "parse_public_key", parse_public_key};
constinit const js::ClassMembers ssh_key_pair_members{classes::SshKeyPair, kSshKeyPair};
constinit const js::ClassMembers ssh_public_key_members{classes::SshPublicKey, kSshPublicKey};

}  // namespace kelvane::key
