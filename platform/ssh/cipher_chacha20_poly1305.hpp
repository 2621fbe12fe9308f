// chacha20-poly1305@openssh.com (OpenSSH's PROTOCOL.chacha20poly1305): 64 bytes of key
// make two ChaCha20 keys, K_2 (the first 32 bytes) for the payload and K_1 (the last 32)
// for the 4-byte packet length. Both run with the sequence number as 64-bit big-endian
// nonce; the length with block counter 0, the payload from block counter 1. The Poly1305
// key is the first 32 bytes of K_2's keystream at block 0, and the 16-byte tag covers the
// encrypted length and the encrypted rest of the packet. The negotiated MAC is not used.
// Not thread-safe: one instance per direction.
#pragma once

#include <memory>

#include "ssh/packet_protection.hpp"

namespace kv::ssh {

// key of 64 bytes.
std::unique_ptr<PacketProtection> make_chacha20_poly1305_protection(std::span<const std::uint8_t> key);

}  // namespace kv::ssh
