// curve25519-sha256 and curve25519-sha256@libssh.org (RFC 8731): X25519 with 32-byte
// public values sent as strings, K = the X25519 output read as a big-endian unsigned
// number, encoded as an mpint; an all-zero shared secret is refused. Also the X25519
// step the ML-KEM hybrid shares.
// Not thread-safe: one instance per exchange.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "crypto/pkey.hpp"
#include "crypto/secret_bytes.hpp"
#include "ssh/kex.hpp"

namespace kv::ssh::kex {

std::unique_ptr<KeyExchange> make_curve25519(const KexInfo& info);

// An ephemeral X25519 key pair.
struct X25519 {
  crypto::PKey key;
  std::array<std::uint8_t, 32> public_key;

  static X25519 generate();
  // The shared secret with the peer's 32-byte public value. Throws PacketError (KexValue)
  // for a value of another length or an all-zero result.
  crypto::SecretBytes agree(std::span<const std::uint8_t> peer) const;
};

}  // namespace kv::ssh::kex
