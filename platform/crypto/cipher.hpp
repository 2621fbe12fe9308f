// A symmetric cipher context (EVP_CIPHER_CTX) without padding: block ciphers in CTR/CBC,
// AES-GCM with its tag and AAD, ChaCha20. Update may work in place. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

typedef struct evp_cipher_st EVP_CIPHER;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kv::crypto {

// The fetched cipher by OpenSSL name ("AES-256-CTR", "AES-128-CBC", "AES-256-GCM",
// "ChaCha20", "DES-EDE3-CBC"), owned by this library for the life of the process.
// Throws CryptoError for a name libcrypto does not offer.
const EVP_CIPHER* evp_cipher(std::string_view name);

enum class CipherDirection { Encrypt, Decrypt };

class CipherCtx {
 public:
  // key and iv must have the cipher's lengths (GCM: 12-byte iv).
  CipherCtx(std::string_view name, CipherDirection dir, std::span<const std::uint8_t> key,
            std::span<const std::uint8_t> iv);
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
  CipherCtx(CipherCtx&& other) noexcept;
  CipherCtx& operator=(CipherCtx&& other) noexcept;
  ~CipherCtx();

  // Processes in into out (out.size() >= in.size(); in == out allowed). Block ciphers
  // need whole blocks. Returns the bytes written (== in.size()).
  std::size_t update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);
  // Additional authenticated data (AEAD ciphers), before any update of this message.
  void aad(std::span<const std::uint8_t> data);
  // Ends a message: for AEAD decryption, false when the tag does not match.
  bool finish();
  // AEAD: the expected tag before finish() when decrypting; the tag after finish() when encrypting.
  void set_tag(std::span<const std::uint8_t> tag);
  void get_tag(std::span<std::uint8_t> out) const;
  // Starts over with a new IV and the same key.
  void set_iv(std::span<const std::uint8_t> iv);

 private:
  EVP_CIPHER_CTX* ctx_ = nullptr;
  CipherDirection dir_;
};

}  // namespace kv::crypto
