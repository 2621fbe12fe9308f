// Pieces shared by the key-exchange methods: the server reply parser (K_S, the server's
// public value, the signature), the wire encodings of the shared secret K, and the
// exchange's output made of the reply, K and the method's hash fields.
// Thread-agnostic: pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ssh/algorithms.hpp"
#include "ssh/exchange_hash.hpp"
#include "ssh/kex.hpp"

namespace kv::ssh::kex {

// The fields of a server's reply (KEXDH_REPLY, KEX_ECDH_REPLY, KEX_HYBRID_REPLY,
// KEX_DH_GEX_REPLY): views into the payload.
struct ServerReply {
  std::span<const std::uint8_t> host_key;   // K_S
  std::span<const std::uint8_t> value;      // f (mpint magnitude), Q_S or S_REPLY (string contents)
  std::span<const std::uint8_t> signature;  // the signature blob
};

enum class ValueEncoding { Mpint, String };

// Parses `payload` (message number first). Throws PacketError (KexMessage) for another
// message number, a short or malformed field, a non-canonical or negative mpint, or
// trailing bytes.
ServerReply parse_server_reply(std::span<const std::uint8_t> payload, std::uint8_t message, ValueEncoding value);

// K as an mpint (length prefix included) from an unsigned big-endian magnitude.
std::vector<std::uint8_t> encode_mpint(std::span<const std::uint8_t> magnitude);
// K as a string (length prefix included).
std::vector<std::uint8_t> encode_string(std::span<const std::uint8_t> bytes);

// The output of a completed exchange: K_S and the signature from `reply`, K (already
// wire-encoded; the output owns and wipes it from the start), and H over the method's
// `fields` (the wire-encoded values between K_S and K).
KexOutput exchange_output(KexHash hash, const ExchangeIds& ids, const ServerReply& reply,
                          std::span<const std::uint8_t> fields, std::vector<std::uint8_t> shared_secret);

}  // namespace kv::ssh::kex
