// AES in CTR and CBC mode as the transport uses them (RFC 4344, RFC 4253): one cipher
// context per direction whose counter or chaining value runs on from packet to packet.
// Not thread-safe: one instance per direction.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "ssh/algorithms.hpp"

namespace kv::crypto {
class CipherCtx;
}

namespace kv::ssh {

class AesStream {
 public:
  // kind is AesCtr or AesCbc; key of 16, 24 or 32 bytes; 16-byte iv.
  AesStream(CipherKind kind, bool encrypt, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv);
  ~AesStream();
  AesStream(const AesStream&) = delete;
  AesStream& operator=(const AesStream&) = delete;

  // Encrypts or decrypts whole 16-byte blocks in place.
  void apply(std::span<std::uint8_t> data);

 private:
  std::unique_ptr<crypto::CipherCtx> ctx_;
};

}  // namespace kv::ssh
