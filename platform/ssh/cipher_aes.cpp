/*
 * Builds one AES cipher context from the mode and the key's length and runs it in place over
 * packet data, its counter or chaining state carrying on from call to call.
 */
#include "ssh/cipher_aes.hpp"

#include <string>

#include "crypto/cipher.hpp"

namespace kv::ssh {

AesStream::AesStream(CipherKind kind, bool encrypt, std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> iv) {
  // The name follows the key size: a 32-byte key in CBC mode gives "AES-256-CBC".
  std::string name = "AES-" + std::to_string(key.size() * 8) + (kind == CipherKind::AesCbc ? "-CBC" : "-CTR");
  // CTR is its own inverse; only CBC decrypts differently.
  bool enc = encrypt || kind == CipherKind::AesCtr;
  ctx_ = std::make_unique<crypto::CipherCtx>(
      name, enc ? crypto::CipherDirection::Encrypt : crypto::CipherDirection::Decrypt, key, iv);
}

AesStream::~AesStream() = default;

void AesStream::apply(std::span<std::uint8_t> data) {
  if (!data.empty()) ctx_->update(data, data);
}

}  // namespace kv::ssh
