/*
 * Wraps libcrypto's EVP cipher contexts for unpadded symmetric encryption. Ciphers are fetched by
 * name once, cached under a mutex in a map that is never freed, and shared by every context. A
 * CipherCtx is built in two steps: the algorithm first, so key and IV lengths can be checked or
 * set, then the key and IV. After that update() streams whole blocks, aad() and the tag calls
 * serve AEAD modes, and finish() ends the message.
 */
#include "crypto/cipher.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "crypto/error.hpp"

namespace kv::crypto {

const EVP_CIPHER* evp_cipher(std::string_view name) {
  // Fetched once per name and kept for the life of the process.
  static std::mutex mutex;
  // Heap-allocated and never deleted, so cached ciphers outlive static destruction; std::less<>
  // lets find() take the string_view without building a string.
  static auto* fetched = new std::map<std::string, EVP_CIPHER*, std::less<>>();
  std::lock_guard lock(mutex);
  if (auto it = fetched->find(name); it != fetched->end()) return it->second;
  const std::string key(name);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, key.c_str(), nullptr);
  if (!c) throw_openssl_error("EVP_CIPHER_fetch " + key);
  fetched->emplace(key, c);
  return c;
}

CipherCtx::CipherCtx(std::string_view name, CipherDirection dir, std::span<const std::uint8_t> key,
                     std::span<const std::uint8_t> iv)
    : ctx_(EVP_CIPHER_CTX_new()), dir_(dir) {
  if (!ctx_) throw_openssl_error("EVP_CIPHER_CTX_new");
  const EVP_CIPHER* cipher = nullptr;
  try {
    cipher = evp_cipher(name);
  } catch (...) {
    EVP_CIPHER_CTX_free(ctx_);
    throw;
  }
  const int enc = dir == CipherDirection::Encrypt ? 1 : 0;
  auto fail = [&](const char* what) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    throw_openssl_error(what);
  };
  // This first init names only the cipher and direction, so the key length can be checked and the
  // GCM IV length set before key and IV are supplied.
  if (EVP_CipherInit_ex2(ctx_, cipher, nullptr, nullptr, enc, nullptr) != 1) fail("EVP_CipherInit_ex2");
  if (key.size() != static_cast<std::size_t>(EVP_CIPHER_CTX_get_key_length(ctx_))) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    throw CryptoError("cipher key has the wrong length");
  }
  // GCM takes a chosen IV length, set as a parameter; every other mode must match the cipher's
  // fixed IV length.
  if (EVP_CIPHER_get_mode(cipher) == EVP_CIPH_GCM_MODE) {
    std::size_t ivlen = iv.size();
    OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_CIPHER_PARAM_AEAD_IVLEN, &ivlen),
                           OSSL_PARAM_construct_end()};
    if (EVP_CIPHER_CTX_set_params(ctx_, params) != 1) fail("set GCM iv length");
  } else if (iv.size() != static_cast<std::size_t>(EVP_CIPHER_CTX_get_iv_length(ctx_))) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = nullptr;
    throw CryptoError("cipher iv has the wrong length");
  }
  if (EVP_CipherInit_ex2(ctx_, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), enc, nullptr) != 1) {
    fail("EVP_CipherInit_ex2");
  }
  // With padding off, each update outputs exactly its input length, which update() checks for.
  EVP_CIPHER_CTX_set_padding(ctx_, 0);
}

CipherCtx::CipherCtx(CipherCtx&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)), dir_(other.dir_) {}

CipherCtx& CipherCtx::operator=(CipherCtx&& other) noexcept {
  if (this != &other) {
    EVP_CIPHER_CTX_free(ctx_);
    ctx_ = std::exchange(other.ctx_, nullptr);
    dir_ = other.dir_;
  }
  return *this;
}

CipherCtx::~CipherCtx() { EVP_CIPHER_CTX_free(ctx_); }

std::size_t CipherCtx::update(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  if (out.size() < in.size()) throw CryptoError("CipherCtx::update: output too small");
  std::size_t done = 0;
  while (done < in.size()) {
    // Chunks of at most 2^30 bytes keep each length within the int that EVP_CipherUpdate takes; 3
    // GiB goes as three 1 GiB calls.
    const std::size_t chunk = std::min<std::size_t>(in.size() - done, 1u << 30);
    int len = 0;
    if (EVP_CipherUpdate(ctx_, out.data() + done, &len, in.data() + done, static_cast<int>(chunk)) != 1) {
      throw_openssl_error("EVP_CipherUpdate");
    }
    // Fewer output bytes than input means the cipher held back an incomplete block.
    if (static_cast<std::size_t>(len) != chunk) throw CryptoError("CipherCtx::update: partial block");
    done += chunk;
  }
  return done;
}

void CipherCtx::aad(std::span<const std::uint8_t> data) {
  int len = 0;
  if (EVP_CipherUpdate(ctx_, nullptr, &len, data.data(), static_cast<int>(data.size())) != 1) {
    throw_openssl_error("EVP_CipherUpdate (aad)");
  }
}

bool CipherCtx::finish() {
  std::uint8_t tail[EVP_MAX_BLOCK_LENGTH];
  int len = 0;
  // When decrypting, any failure, such as an AEAD tag mismatch, becomes false, with the error
  // queue cleared so it cannot reach a later call; when encrypting it throws.
  if (EVP_CipherFinal_ex(ctx_, tail, &len) != 1) {
    if (dir_ == CipherDirection::Decrypt) {
      clear_openssl_errors();
      return false;
    }
    throw_openssl_error("EVP_CipherFinal_ex");
  }
  return true;
}

void CipherCtx::set_tag(std::span<const std::uint8_t> tag) {
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(tag.size()),
                          const_cast<std::uint8_t*>(tag.data())) != 1) {
    throw_openssl_error("EVP_CTRL_AEAD_SET_TAG");
  }
}

void CipherCtx::get_tag(std::span<std::uint8_t> out) const {
  if (EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(out.size()), out.data()) != 1) {
    throw_openssl_error("EVP_CTRL_AEAD_GET_TAG");
  }
}

void CipherCtx::set_iv(std::span<const std::uint8_t> iv) {
  // An enc of -1 keeps the direction already set, and the null key keeps the current key.
  if (EVP_CipherInit_ex2(ctx_, nullptr, nullptr, iv.data(), -1, nullptr) != 1) throw_openssl_error("set_iv");
}

}  // namespace kv::crypto
