// parse_public_key_line over arbitrary text; an accepted line re-encodes to its blob.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keys/decode.hpp"
#include "keys/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto key = kv::keys::parse_public_key_line(text);
    (void)key.fingerprint();
    (void)key.debug();
    if (kv::keys::PublicKey::from_blob(key.to_blob()) != kv::keys::PublicKey(key.key_data())) __builtin_trap();
  } catch (const kv::keys::FormatError&) {
  }
  return 0;
}
