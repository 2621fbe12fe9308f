// The fifteen classes of the JavaScript API: name, native type path (as construction
// failures name it) and type tag. Wrap, unwrap and recover take these.
// Thread-agnostic constant data.
#pragma once

#include "frame/class_info.hpp"

namespace kelvane::classes {

// Each entry gives the JavaScript class name, the native type path that construction failures
// name, and two 64-bit constants that together make the class's type tag.
inline constexpr ClassInfo SshAuthResult{"SshAuthResult", "kelvane::SshAuthResult", 0xa3a3859c62742744ULL, 0x2a9b7c538f005de6ULL};
inline constexpr ClassInfo KeyboardInteractiveAuthenticationState{"KeyboardInteractiveAuthenticationState", "kelvane::KeyboardInteractiveAuthenticationState", 0x0e1934152cb38877ULL, 0x74d2f5acd8296faaULL};
// Wrapped by the prompts getter of KeyboardInteractiveAuthenticationState, once for each element,
// each time around a new copy of one stored prompt.
inline constexpr ClassInfo KeyboardInteractiveAuthenticationPrompt{"KeyboardInteractiveAuthenticationPrompt", "kelvane::KeyboardInteractiveAuthenticationPrompt", 0xd379619ae864610eULL, 0x710c42e5b763f050ULL};
// Its native value is the shared SshClientValue that holds the session handle behind a mutex.
inline constexpr ClassInfo SshClient{"SshClient", "kelvane::SshClient", 0x29cccbecfc9742efULL, 0xb7cc9ad23614c1b4ULL};
// The key, SFTP, agent and channel classes name paths in their own sub-namespaces, while their
// JavaScript names stay unqualified.
inline constexpr ClassInfo SshKeyPair{"SshKeyPair", "kelvane::key::SshKeyPair", 0xc99d4daca77270feULL, 0xcc1ed0497b4a94d5ULL};
inline constexpr ClassInfo SshPublicKey{"SshPublicKey", "kelvane::key::SshPublicKey", 0x78ff73fa3c256713ULL, 0x0a6e2ee068423393ULL};
inline constexpr ClassInfo SftpChannel{"SftpChannel", "kelvane::sftp::SftpChannel", 0x6f6591a0aab67385ULL, 0x45f9b40d10b7e7caULL};
inline constexpr ClassInfo SftpDirEntry{"SftpDirEntry", "kelvane::sftp::SftpDirEntry", 0x80a130f8ca6474b4ULL, 0x06f8a9746f039f9bULL};
inline constexpr ClassInfo SftpFileMetadata{"SftpFileMetadata", "kelvane::sftp::SftpFileMetadata", 0x60c0cdcf3f43f337ULL, 0x559d2aa6658a4156ULL};
inline constexpr ClassInfo SftpFile{"SftpFile", "kelvane::sftp::SftpFile", 0xb38fa9ff2f9821d3ULL, 0x72da77290eaac432ULL};
inline constexpr ClassInfo SshAgentStream{"SshAgentStream", "kelvane::agent::SshAgentStream", 0x1e871a7875a4adb7ULL, 0x2907e9e19233f40aULL};
inline constexpr ClassInfo AgentConnection{"AgentConnection", "kelvane::agent::AgentConnection", 0x1a117ea418746970ULL, 0xd1de0521118b24edULL};
inline constexpr ClassInfo SshChannel{"SshChannel", "kelvane::channel::SshChannel", 0xdefac1de58f3efffULL, 0x530d4efeedf71ac4ULL};
inline constexpr ClassInfo NewSshChannel{"NewSshChannel", "kelvane::channel::NewSshChannel", 0x7b6527aab50dc59eULL, 0x3478ee69d98226a1ULL};
// The native value stored under this class is SshTransportValue, the shared pointer to
// kelvane::transport::SshTransport.
inline constexpr ClassInfo SshTransport{"SshTransport", "kelvane::transport::SshTransport", 0x88e6a2b500908e8eULL, 0x18717a87f6a65b9aULL};

}  // namespace kelvane::classes
