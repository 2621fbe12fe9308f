// Stand-ins for the members below until their subsystem lands: each checks `this`
// and refuses with "not implemented: <member>". They are weak definitions, so a
// real member linked in next to them takes their place. JavaScript thread.
#include "key/exports_js.hpp"

#include "frame/not_implemented_js.hpp"
#include "lib/classes.hpp"

namespace kelvane::key {

using js::Mode;

[[gnu::weak]] napi_value parse_key(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "parseKey", Mode::Sync);
}
[[gnu::weak]] napi_value parse_public_key(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, "parsePublicKey", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_key_pair_public_key(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshKeyPair, "SshKeyPair.publicKey", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_public_key_algorithm(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshPublicKey, "SshPublicKey.algorithm", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_public_key_base64(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshPublicKey, "SshPublicKey.base64", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_public_key_bytes(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshPublicKey, "SshPublicKey.bytes", Mode::Sync);
}
[[gnu::weak]] napi_value ssh_public_key_fingerprint(napi_env env, napi_callback_info info) {
  return js::not_implemented(env, info, classes::SshPublicKey, "SshPublicKey.fingerprint", Mode::Sync);
}

}  // namespace kelvane::key
