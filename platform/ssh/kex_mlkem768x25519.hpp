// mlkem768x25519-sha256, the hybrid of ML-KEM-768 and X25519 (OpenSSH's, as
// draft-ietf-sshm-mlkem-hybrid-kex describes it):
//   client  C_INIT  = ML-KEM-768 encapsulation key (1184 bytes) || X25519 public (32)
//   server  S_REPLY = ML-KEM-768 ciphertext (1088 bytes) || X25519 public (32)
//   K = SHA-256(ML-KEM shared secret || X25519 shared secret), encoded as a string
//       (not an mpint) in the exchange hash and the key derivation;
//   H = SHA-256(V_C, V_S, I_C, I_S, K_S, string C_INIT, string S_REPLY, string K).
// Messages 30 (SSH_MSG_KEX_HYBRID_INIT) and 31 (SSH_MSG_KEX_HYBRID_REPLY).
// Not thread-safe: one instance per exchange.
#pragma once

#include <memory>

#include "ssh/kex.hpp"

namespace kv::ssh::kex {

std::unique_ptr<KeyExchange> make_mlkem768x25519(const KexInfo& info);

}  // namespace kv::ssh::kex
