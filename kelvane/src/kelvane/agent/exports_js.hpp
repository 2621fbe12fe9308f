// Agent access: isPageantRunning, connectAgent, AgentConnection and SshAgentStream, as
// the module's load-time table (module/registry_table_js.cpp) takes them; each is defined
// beside its functions, in agent_js.cpp. Constant data.
#pragma once

#include "kelvane/frame/export_registry_js.hpp"

namespace kelvane::agent {

extern const js::ExportedFunction is_pageant_running_export;
extern const js::ExportedFunction connect_agent_export;
extern const js::ClassMembers agent_connection_members;
extern const js::ClassMembers ssh_agent_stream_members;

}  // namespace kelvane::agent
