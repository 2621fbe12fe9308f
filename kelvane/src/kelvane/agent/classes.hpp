// The JavaScript classes SshAgentStream and AgentConnection: name, native type path (as
// construction failures name it) and type tag. Wrap, unwrap and recover take these.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/class_info.hpp"

namespace kelvane::agent::classes {

inline constexpr ClassInfo SshAgentStream{"SshAgentStream", "kelvane::agent::SshAgentStream", 0x1e871a7875a4adb7ULL,
                                          0x2907e9e19233f40aULL};
inline constexpr ClassInfo AgentConnection{"AgentConnection", "kelvane::agent::AgentConnection", 0x1a117ea418746970ULL,
                                           0xd1de0521118b24edULL};

}  // namespace kelvane::agent::classes
