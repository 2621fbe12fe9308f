// Certificate::from_blob over arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "keys/certificate.hpp"
#include "keys/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto cert = kv::keys::Certificate::from_blob(std::span(data, size));
    (void)cert.verify_signature();
    (void)cert.debug();
    (void)cert.public_key().to_blob();
  } catch (const kv::keys::FormatError&) {
  }
  return 0;
}
