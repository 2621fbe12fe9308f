// The JavaScript classes SshChannel and NewSshChannel: name, native type path (as
// construction failures name it) and type tag. Wrap, unwrap and recover take these.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/class_info.hpp"

namespace kelvane::channel::classes {

inline constexpr ClassInfo SshChannel{"SshChannel", "kelvane::channel::SshChannel", 0xdefac1de58f3efffULL,
                                      0x530d4efeedf71ac4ULL};
inline constexpr ClassInfo NewSshChannel{"NewSshChannel", "kelvane::channel::NewSshChannel", 0x7b6527aab50dc59eULL,
                                         0x3478ee69d98226a1ULL};

}  // namespace kelvane::channel::classes
