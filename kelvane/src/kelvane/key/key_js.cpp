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

napi_value parse_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    const std::string data = js::to_string(call.env(), call.arg(0));
    // Converted before anything is decoded: a bad passphrase type throws first.
    const std::optional<std::string> passphrase = js::optional(call.env(), call.arg(1), js::to_string);
    SshKeyPair pair = decode_key_pair(data, passphrase ? std::optional<std::string_view>(*passphrase) : std::nullopt);
    return js::wrap(call.env(), classes::SshKeyPair, std::move(pair));
  });
}

napi_value parse_public_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    const std::string data = js::to_string(call.env(), call.arg(0));
    return js::wrap(call.env(), classes::SshPublicKey, decode_public_key(data));
  });
}

napi_value ssh_key_pair_public_key(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    const auto& pair = call.unwrap_this<SshKeyPair>(classes::SshKeyPair);
    return js::wrap(call.env(), classes::SshPublicKey, public_key_of(pair));
  });
}

napi_value ssh_public_key_algorithm(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::from_string(call.env(), algorithm_name(call.unwrap_this<SshPublicKey>(classes::SshPublicKey)));
  });
}

napi_value ssh_public_key_base64(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::from_string(call.env(), wire_base64(call.unwrap_this<SshPublicKey>(classes::SshPublicKey)));
  });
}

napi_value ssh_public_key_bytes(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::uint8_array(call.env(), wire_bytes(call.unwrap_this<SshPublicKey>(classes::SshPublicKey)));
  });
}

napi_value ssh_public_key_fingerprint(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::from_string(call.env(), fingerprint(call.unwrap_this<SshPublicKey>(classes::SshPublicKey)));
  });
}

constexpr js::ClassProperty kSshKeyPair[] = {
    js::method("publicKey", ssh_key_pair_public_key),
};

constexpr js::ClassProperty kSshPublicKey[] = {
    js::method("algorithm", ssh_public_key_algorithm),
    js::method("base64", ssh_public_key_base64),
    js::method("bytes", ssh_public_key_bytes),
    js::method("fingerprint", ssh_public_key_fingerprint),
};

}  // namespace

constinit const js::ExportedFunction parse_key_export{"parseKey", "parse_key", parse_key};
constinit const js::ExportedFunction parse_public_key_export{"parsePublicKey", "parse_public_key", parse_public_key};
constinit const js::ClassMembers ssh_key_pair_members{classes::SshKeyPair, kSshKeyPair};
constinit const js::ClassMembers ssh_public_key_members{classes::SshPublicKey, kSshPublicKey};

}  // namespace kelvane::key
