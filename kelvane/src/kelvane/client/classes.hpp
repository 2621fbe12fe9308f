// The JavaScript classes of the client session: SshClient and the authentication
// values (name, native type path as construction failures name it, and type tag). Each
// subsystem keeps its own classes next to its code (key/classes.hpp, ...).
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/class_info.hpp"

namespace kelvane::classes {

inline constexpr ClassInfo SshAuthResult{"SshAuthResult", "kelvane::SshAuthResult", 0xa3a3859c62742744ULL,
                                         0x2a9b7c538f005de6ULL};
inline constexpr ClassInfo KeyboardInteractiveAuthenticationState{"KeyboardInteractiveAuthenticationState",
                                                                  "kelvane::KeyboardInteractiveAuthenticationState",
                                                                  0x0e1934152cb38877ULL, 0x74d2f5acd8296faaULL};
inline constexpr ClassInfo KeyboardInteractiveAuthenticationPrompt{"KeyboardInteractiveAuthenticationPrompt",
                                                                   "kelvane::KeyboardInteractiveAuthenticationPrompt",
                                                                   0xd379619ae864610eULL, 0x710c42e5b763f050ULL};
inline constexpr ClassInfo SshClient{"SshClient", "kelvane::SshClient", 0x29cccbecfc9742efULL, 0xb7cc9ad23614c1b4ULL};

}  // namespace kelvane::classes
