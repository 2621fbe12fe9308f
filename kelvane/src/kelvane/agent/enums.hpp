// The enum object AgentConnectionKind: its name and values, in order. JavaScript numbers
// are checked against it (js::to_enum) and taken as the agent library's kinds.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/enum_info.hpp"

namespace kelvane::agent::enums {

inline constexpr EnumVariant kAgentConnectionKindVariants[] = {{"Pageant", 0}, {"Pipe", 1}, {"Unix", 2}};
inline constexpr EnumInfo AgentConnectionKind{"AgentConnectionKind", kAgentConnectionKindVariants};

}  // namespace kelvane::agent::enums
