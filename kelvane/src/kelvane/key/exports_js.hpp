// Keys: parseKey, parsePublicKey, SshKeyPair, SshPublicKey.
// The Node-API callbacks that the export registry names. JavaScript thread.
#pragma once

#include <node_api.h>

namespace kelvane::key {

// Module functions
napi_value parse_key(napi_env env, napi_callback_info info);
napi_value parse_public_key(napi_env env, napi_callback_info info);

// SshKeyPair
napi_value ssh_key_pair_public_key(napi_env env, napi_callback_info info);

// SshPublicKey
napi_value ssh_public_key_algorithm(napi_env env, napi_callback_info info);
napi_value ssh_public_key_base64(napi_env env, napi_callback_info info);
napi_value ssh_public_key_bytes(napi_env env, napi_callback_info info);
napi_value ssh_public_key_fingerprint(napi_env env, napi_callback_info info);

}  // namespace kelvane::key
