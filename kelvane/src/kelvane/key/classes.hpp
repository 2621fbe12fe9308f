// The JavaScript classes SshKeyPair and SshPublicKey: name, native type path (as
// construction failures name it) and type tag. Wrap, unwrap and recover take these.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/class_info.hpp"

namespace kelvane::key::classes {

inline constexpr ClassInfo SshKeyPair{"SshKeyPair", "kelvane::key::SshKeyPair", 0xc99d4daca77270feULL,
                                      0xcc1ed0497b4a94d5ULL};
inline constexpr ClassInfo SshPublicKey{"SshPublicKey", "kelvane::key::SshPublicKey", 0x78ff73fa3c256713ULL,
                                        0x0a6e2ee068423393ULL};

}  // namespace kelvane::key::classes
