// The exchange hash H of a key exchange:
//   H = HASH(string V_C || string V_S || string I_C || string I_S || string K_S || fields || K)
// where the middle fields depend on the method:
//   DH groups (RFC 4253 8)          mpint e, mpint f
//   group exchange (RFC 4419)       uint32 min, uint32 n, uint32 max, mpint p, mpint g, mpint e, mpint f
//   ECDH / Curve25519 (5656, 8731)  string Q_C, string Q_S
//   ML-KEM hybrid                   string C_INIT, string S_REPLY
// and K is the shared secret already wire-encoded (mpint, or string for the hybrid).
// Thread-agnostic: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/digest.hpp"
#include "ssh/algorithms.hpp"

namespace kv::ssh {

// What the engine collects for the exchange hash, the same for every method.
struct ExchangeIds {
  std::string_view client_id;                    // V_C: our identification line, without CR LF
  std::string_view server_id;                    // V_S: the server's, without CR LF
  std::span<const std::uint8_t> client_kexinit;  // I_C: the payload of our KEXINIT (from the message number on)
  std::span<const std::uint8_t> server_kexinit;  // I_S: the payload of the server's KEXINIT
};

// H for the given method-specific `fields` (already wire-encoded, in order) and K.
std::vector<std::uint8_t> exchange_hash(KexHash hash, const ExchangeIds& ids, std::span<const std::uint8_t> host_key,
                                        std::span<const std::uint8_t> fields,
                                        std::span<const std::uint8_t> shared_secret);

// The libcrypto digest of a key-exchange hash.
crypto::DigestAlgorithm digest_algorithm(KexHash hash);

}  // namespace kv::ssh
