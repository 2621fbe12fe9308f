/*
 * Supplies the steps every key-exchange method shares once its own math is done. The server's
 * reply is split into spans over the payload, and K is length-prefixed in the encoding the method
 * uses. exchange_output then packs the reply fields, K and H into a KexOutput.
 */
#include "ssh/kex_common.hpp"

#include <string>
#include <utility>

#include "keys/error.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"
#include "wire/reader.hpp"

namespace kv::ssh::kex {

ServerReply parse_server_reply(std::span<const std::uint8_t> payload, std::uint8_t message, ValueEncoding value) {
  try {
    // The returned spans point into payload, so payload must outlive the ServerReply.
    wire::Reader r(payload);
    const std::uint8_t got = r.u8();
    if (got != message) throw PacketError::kex_message("message " + std::to_string(got) + " in place of the reply");
    ServerReply reply;
    reply.host_key = r.bytes();
    reply.value = value == ValueEncoding::Mpint ? r.mpint_unsigned() : r.bytes();
    reply.signature = r.bytes();
    // Refuses any bytes left after the signature.
    r.finish();
    return reply;
  } catch (const wire::Error& e) {
    // Wire errors become KexMessage, so callers see one error type for every malformed reply.
    throw PacketError::kex_message("reply: " + keys::EncodingError::from_wire(e).debug());
  }
}

std::vector<std::uint8_t> encode_mpint(std::span<const std::uint8_t> magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  // A set top bit would read as negative, so a zero byte goes in front. Example: magnitude 00 80
  // 01 becomes 00 00 00 03 00 80 01. An empty or all-zero magnitude becomes 00 00 00 00.
  const bool sign_byte = !magnitude.empty() && (magnitude[0] & 0x80);
  const std::size_t n = magnitude.size() + (sign_byte ? 1 : 0);
  // Sized once: a secret never sits in a buffer that is reallocated away unwiped.
  std::vector<std::uint8_t> out(4 + n, 0);
  wire::store_u32(out.data(), static_cast<std::uint32_t>(n));
  std::copy(magnitude.begin(), magnitude.end(), out.begin() + 4 + (sign_byte ? 1 : 0));
  return out;
}

std::vector<std::uint8_t> encode_string(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out(4 + bytes.size());
  const std::size_t n = bytes.size();
  wire::store_u32(out.data(), static_cast<std::uint32_t>(n));
  std::copy(bytes.begin(), bytes.end(), out.begin() + 4);
  return out;
}

KexOutput exchange_output(KexHash hash, const ExchangeIds& ids, const ServerReply& reply,
                          std::span<const std::uint8_t> fields, std::vector<std::uint8_t> shared_secret) {
  KexOutput out;
  // The secret is moved in first, so the output owns it, and its destructor wipes it, even if
  // hashing throws.
  out.shared_secret = std::move(shared_secret);
  out.hash = hash;
  out.host_key.assign(reply.host_key.begin(), reply.host_key.end());
  out.signature.assign(reply.signature.begin(), reply.signature.end());
  out.exchange_hash = exchange_hash(hash, ids, reply.host_key, fields, out.shared_secret);
  return out;
}

}  // namespace kv::ssh::kex
