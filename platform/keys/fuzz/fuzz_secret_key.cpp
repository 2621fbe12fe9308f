// decode_secret_key over arbitrary text. The first byte picks the passphrase (none, the
// fixtures' one, empty); key derivation is kept cheap so the fuzzer explores the parsers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "keys/detail/decoders.hpp"
#include "keys/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  kv::keys::detail::DecodeLimits limits;
  limits.max_bcrypt_rounds = 2;
  limits.max_argon2_memory_kib = 8192;
  limits.max_argon2_passes = 2;
  limits.max_argon2_parallelism = 2;
  limits.max_pkcs8_iterations = 2048;
  limits.max_scrypt_work = 16384 * 8;
  kv::keys::detail::Passphrase pass;
  if (data[0] % 3 == 1) pass = "correct horse battery";
  if (data[0] % 3 == 2) pass = "";
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const auto key = kv::keys::detail::decode_secret_key(text, pass, limits);
    const auto sig = key.sign(std::span(data, size));
    if (!key.public_key().verify(sig, std::span(data, size))) __builtin_trap();
  } catch (const kv::keys::KeyError&) {
  }
  return 0;
}
