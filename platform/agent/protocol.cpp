#include "agent/protocol.hpp"

#include "keys/error.hpp"
#include "wire/endian.hpp"
#include "wire/writer.hpp"

namespace kv::agent {

namespace {

// A frame around a finished body: the length first.
std::vector<std::uint8_t> framed(const std::vector<std::uint8_t>& body) {
  wire::Writer out;
  out.u32(static_cast<std::uint32_t>(body.size())).raw(body);
  return out.take();
}

}  // namespace

std::vector<std::uint8_t> request_identities_frame() {
  wire::Writer body;
  body.u8(kRequestIdentities);
  return framed(body.bytes());
}

std::vector<std::uint8_t> sign_request_frame(std::span<const std::uint8_t> key_blob, std::span<const std::uint8_t> data,
                                             std::uint32_t flags) {
  wire::Writer body;
  body.u8(kSignRequest).string(key_blob).string(data).u32(flags);
  return framed(body.bytes());
}

std::uint32_t sign_flags_for(std::string_view signature_algorithm) {
  // Certificate signature names carry the same hash: "rsa-sha2-256-cert-v01@openssh.com".
  if (signature_algorithm.starts_with("rsa-sha2-256")) return kRsaSha2_256;
  if (signature_algorithm.starts_with("rsa-sha2-512")) return kRsaSha2_512;
  return 0;
}

std::span<std::uint8_t> AnswerReader::want() {
  if (!in_body_) return std::span<std::uint8_t>(header_).subspan(filled_);
  return std::span<std::uint8_t>(body_).subspan(filled_);
}

void AnswerReader::got(std::size_t n) {
  filled_ += n;
  if (in_body_ || filled_ < sizeof header_) return;
  const std::uint32_t length = wire::load_u32(header_);
  // Every answer has at least its type byte; the bound comes before the allocation.
  if (length == 0 || length > kMaxMessageLength) throw keys::KeyError(keys::EncodingError::length());
  body_.resize(length);
  filled_ = 0;
  in_body_ = true;
}

Message AnswerReader::take() {
  Message m;
  m.type = body_.at(0);
  m.contents.assign(body_.begin() + 1, body_.end());
  return m;
}

}  // namespace kv::agent
