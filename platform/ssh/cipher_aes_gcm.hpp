// aes128-gcm@openssh.com and aes256-gcm@openssh.com (RFC 5647 as OpenSSH runs it): the
// packet length travels in clear as additional authenticated data, the rest is encrypted
// under a 12-byte nonce (4 fixed bytes, then a 64-bit invocation counter that goes up by
// one per packet) and followed by a 16-byte tag. The negotiated MAC is not used.
// Not thread-safe: one instance per direction.
#pragma once

#include <memory>

#include "ssh/packet_protection.hpp"

namespace kv::ssh {

// key of 16 or 32 bytes, iv of 12.
std::unique_ptr<PacketProtection> make_aes_gcm_protection(bool encrypt, std::span<const std::uint8_t> key,
                                                          std::span<const std::uint8_t> iv);

}  // namespace kv::ssh
