// Reply decoding over arbitrary payloads: every length checked, nothing read past the end.
#include <cstddef>
#include <cstdint>
#include <span>

#include "sftp/error.hpp"
#include "sftp/packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  try {
    kv::sftp::Reply reply = kv::sftp::decode_reply(payload);
    if (auto* status = std::get_if<kv::sftp::Status>(&reply.body)) (void)kv::sftp::Error::status(*status).debug();
  } catch (const kv::sftp::Error& e) {
    (void)e.debug();
  }
  (void)kv::sftp::peek_reply_id(payload);
  return 0;
}
