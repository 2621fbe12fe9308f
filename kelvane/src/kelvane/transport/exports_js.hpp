// Transports: SshTransport and its static factories, as the module's load-time table
// (module/registry_table_js.cpp) takes them; defined beside the factories, in
// factories_js.cpp. Constant data.
#pragma once

#include "kelvane/frame/export_registry_js.hpp"

namespace kelvane::transport {

extern const js::ClassMembers ssh_transport_members;

}  // namespace kelvane::transport
