// The client session: connect, the supported-algorithm lists, SshClient, SshAuthResult
// and the keyboard-interactive classes, as the module's load-time table
// (module/registry_table_js.cpp) takes them; each is defined beside its functions (connect_js.cpp,
// algorithms_js.cpp, client_js.cpp, client_values_js.cpp). Constant data.
#pragma once

#include "kelvane/frame/export_registry_js.hpp"

namespace kelvane {

extern const js::ExportedFunction connect_export;
extern const js::ExportedFunction supported_macs_export;
extern const js::ExportedFunction supported_ciphers_export;
extern const js::ExportedFunction supported_key_types_export;
extern const js::ExportedFunction supported_kex_algorithms_export;
extern const js::ExportedFunction supported_compression_algorithms_export;
extern const js::ClassMembers ssh_client_members;
extern const js::ClassMembers ssh_auth_result_members;
extern const js::ClassMembers keyboard_interactive_state_members;
extern const js::ClassMembers keyboard_interactive_prompt_members;

}  // namespace kelvane
