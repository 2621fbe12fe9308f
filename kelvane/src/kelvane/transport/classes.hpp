// The JavaScript class SshTransport: name, native type path (as construction failures
// name it) and type tag. Wrap, unwrap and recover take these.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/class_info.hpp"

namespace kelvane::transport::classes {

inline constexpr ClassInfo SshTransport{"SshTransport", "kelvane::transport::SshTransport", 0x88e6a2b500908e8eULL,
                                        0x18717a87f6a65b9aULL};

}  // namespace kelvane::transport::classes
