// HMAC on libcrypto (EVP_MAC "HMAC") over the digests of digest.hpp, and Poly1305.
// Hmac and Poly1305 objects are not thread-safe; poly1305() is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "crypto/digest.hpp"

typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace kv::crypto {

class Hmac {
 public:
  Hmac(DigestAlgorithm alg, std::span<const std::uint8_t> key);
  Hmac(const Hmac& other);
  Hmac& operator=(const Hmac& other);
  Hmac(Hmac&& other) noexcept;
  Hmac& operator=(Hmac&& other) noexcept;
  ~Hmac();

  std::size_t size() const { return digest_size(alg_); }

  Hmac& update(std::span<const std::uint8_t> data);
  std::vector<std::uint8_t> finish();
  // Writes exactly size() bytes into out (out.size() must be >= size()).
  void finish_into(std::span<std::uint8_t> out);
  // Starts a new MAC with the same key.
  void reset();

 private:
  DigestAlgorithm alg_;
  EVP_MAC_CTX* ctx_ = nullptr;
};

// Poly1305 one-time authenticator (32-byte key, 16-byte tag).
std::vector<std::uint8_t> poly1305(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);

// The same with one context kept for many messages, each under its own one-time key
// (a packet protection computes one per packet).
class Poly1305 {
 public:
  Poly1305();
  Poly1305(const Poly1305&) = delete;
  Poly1305& operator=(const Poly1305&) = delete;
  ~Poly1305();

  // The tag of `data` under `key` (32 bytes) into `tag` (16 bytes).
  void tag(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, std::span<std::uint8_t> tag);

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace kv::crypto
