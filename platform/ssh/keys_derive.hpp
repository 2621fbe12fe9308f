// Key derivation (RFC 4253 section 7.2): the IVs, encryption keys and integrity keys of
// both directions, from the shared secret K, the exchange hash H and the session id:
//   X = HASH(K || H || letter || session_id), extended by HASH(K || H || X_so_far)
// with letters A/B (IV c->s / s->c), C/D (key), E/F (integrity key).
// Thread-agnostic: pure functions over their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ssh/algorithms.hpp"

namespace kv::ssh {

// Key material of one direction, sized for its cipher and MAC. Move-only; wiped on release.
struct DirectionKeys {
  std::vector<std::uint8_t> iv;
  std::vector<std::uint8_t> key;
  std::vector<std::uint8_t> mac_key;  // empty for an AEAD cipher or the "none" MAC

  DirectionKeys() = default;
  DirectionKeys(DirectionKeys&&) noexcept = default;
  DirectionKeys& operator=(DirectionKeys&&) noexcept;
  DirectionKeys(const DirectionKeys&) = delete;
  DirectionKeys& operator=(const DirectionKeys&) = delete;
  ~DirectionKeys();
};

// One derived key of `length` bytes. `shared_secret` is K as it enters the hash: already
// wire-encoded (an mpint for the classic exchanges, a string for the ML-KEM hybrid), length
// prefix included.
std::vector<std::uint8_t> derive_key(KexHash hash, std::span<const std::uint8_t> shared_secret,
                                     std::span<const std::uint8_t> exchange_hash, char letter,
                                     std::span<const std::uint8_t> session_id, std::size_t length);

// The negotiated algorithms of one direction.
struct DirectionAlgorithms {
  std::string_view cipher;       // a name of names::ciphers()
  std::string_view mac;          // a name of names::macs() (ignored for an AEAD cipher)
  std::string_view compression;  // a name of names::compressions()
};

struct NewKeys {
  DirectionKeys client_to_server;  // letters A, C, E
  DirectionKeys server_to_client;  // letters B, D, F
};

// Both directions' key material for the negotiated algorithms. Throws PacketError
// (UnsupportedAlgorithm) for a name outside the registry.
NewKeys derive_new_keys(KexHash hash, std::span<const std::uint8_t> shared_secret,
                        std::span<const std::uint8_t> exchange_hash, std::span<const std::uint8_t> session_id,
                        const DirectionAlgorithms& client_to_server, const DirectionAlgorithms& server_to_client);

}  // namespace kv::ssh
