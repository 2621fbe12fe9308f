// PublicKey::from_blob over arbitrary bytes: an accepted blob encodes back to itself, and
// verification of arbitrary signature bytes never fails other than by returning false.
#include <cstddef>
#include <cstdint>

#include "keys/error.hpp"
#include "keys/public_key.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> blob(data, size);
  try {
    const auto key = kv::keys::PublicKey::from_blob(blob);
    const auto again = key.to_blob();
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    (void)key.debug();
    (void)key.verify(blob, blob);
  } catch (const kv::keys::FormatError&) {
  }
  return 0;
}
