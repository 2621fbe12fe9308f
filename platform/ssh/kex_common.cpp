#include "ssh/kex_common.hpp"

#include <string>
#include <utility>

#include "keys/error.hpp"
#include "keys/wire.hpp"
#include "ssh/crypto_error.hpp"

namespace kv::ssh::kex {

ServerReply parse_server_reply(std::span<const std::uint8_t> payload, std::uint8_t message, ValueEncoding value) {
  try {
    keys::Reader r(payload);
    const std::uint8_t got = r.u8();
    if (got != message) throw CryptoError::kex_message("message " + std::to_string(got) + " in place of the reply");
    ServerReply reply;
    reply.host_key = r.string();
    reply.value = value == ValueEncoding::Mpint ? r.mpint_unsigned() : r.string();
    reply.signature = r.string();
    r.finish();
    return reply;
  } catch (const keys::EncodingError& e) {
    throw CryptoError::kex_message("reply: " + e.debug());
  }
}

std::vector<std::uint8_t> encode_mpint(std::span<const std::uint8_t> magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  const bool sign_byte = !magnitude.empty() && (magnitude[0] & 0x80);
  const std::size_t n = magnitude.size() + (sign_byte ? 1 : 0);
  // Sized once: a secret never sits in a buffer that is reallocated away unwiped.
  std::vector<std::uint8_t> out(4 + n, 0);
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::copy(magnitude.begin(), magnitude.end(), out.begin() + 4 + (sign_byte ? 1 : 0));
  return out;
}

std::vector<std::uint8_t> encode_string(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(4 + bytes.size());
  const std::size_t n = bytes.size();
  out[0] = static_cast<std::uint8_t>(n >> 24);
  out[1] = static_cast<std::uint8_t>(n >> 16);
  out[2] = static_cast<std::uint8_t>(n >> 8);
  out[3] = static_cast<std::uint8_t>(n);
  std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
  return out;
}

KexOutput exchange_output(KexHash hash, const ExchangeIds& ids, const ServerReply& reply,
                          std::span<const std::uint8_t> fields, std::vector<std::uint8_t> shared_secret) {
  KexOutput out;
  out.shared_secret = std::move(shared_secret);
  out.hash = hash;
  out.host_key.assign(reply.host_key.begin(), reply.host_key.end());
  out.signature.assign(reply.signature.begin(), reply.signature.end());
  out.exchange_hash = exchange_hash(hash, ids, reply.host_key, fields, out.shared_secret);
  return out;
}

}  // namespace kv::ssh::kex
