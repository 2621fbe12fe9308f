// Keys: parseKey, parsePublicKey, SshKeyPair and SshPublicKey, as the module's load-time
// table (module/registry_table_js.cpp) takes them; each is defined beside its functions, in
// key_js.cpp. Constant data.
#pragma once

#include "kelvane/frame/export_registry_js.hpp"

namespace kelvane::key {

extern const js::ExportedFunction parse_key_export;
extern const js::ExportedFunction parse_public_key_export;
extern const js::ClassMembers ssh_key_pair_members;
extern const js::ClassMembers ssh_public_key_members;

}  // namespace kelvane::key
