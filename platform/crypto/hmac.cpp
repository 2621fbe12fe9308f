/*
 * Computes HMAC and Poly1305 through libcrypto's EVP_MAC interface, each algorithm fetched once
 * into a never-freed function-local static. Hmac binds a digest and key at construction and can be
 * reset to the same key or copied in the middle of a message. Poly1305 keeps one context and
 * re-keys it for every tag, while poly1305() builds a fresh context on each call.
 */
#include "crypto/hmac.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <utility>

#include "crypto/error.hpp"

namespace kv::crypto {
namespace {

EVP_MAC* fetch_mac(const char* name) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, name, nullptr);
  if (!mac) throw_openssl_error("EVP_MAC_fetch");
  return mac;
}

// Kept for the life of the process: libcrypto may already be shut down at exit.
EVP_MAC* hmac_algorithm() {
  // Function-local static initialisation runs once even with concurrent first callers.
  static EVP_MAC* mac = fetch_mac("HMAC");
  return mac;
}

EVP_MAC* poly1305_algorithm() {
  static EVP_MAC* mac = fetch_mac("POLY1305");
  return mac;
}

}  // namespace

Hmac::Hmac(DigestAlgorithm alg, std::span<const std::uint8_t> key)
    : alg_(alg), ctx_(EVP_MAC_CTX_new(hmac_algorithm())) {
  if (!ctx_) throw_openssl_error("EVP_MAC_CTX_new");
  // digest_name returns string literals, so data() is NUL-terminated and the length 0 lets OpenSSL
  // measure it.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest_name(alg).data()), 0),
      OSSL_PARAM_construct_end(),
  };
  // A zero-length key is legal for HMAC; give OpenSSL a valid pointer for it.
  static const std::uint8_t empty = 0;
  // The context is freed here on failure because a throwing constructor does not run the
  // destructor.
  if (EVP_MAC_init(ctx_, key.empty() ? &empty : key.data(), key.size(), params) != 1) {
    EVP_MAC_CTX_free(ctx_);
    throw_openssl_error("EVP_MAC_init");
  }
}

// EVP_MAC_CTX_dup copies the key and any data already absorbed, so the copy continues the same
// message.
Hmac::Hmac(const Hmac& other) : alg_(other.alg_), ctx_(EVP_MAC_CTX_dup(other.ctx_)) {
  if (!ctx_) throw_openssl_error("EVP_MAC_CTX_dup");
}

Hmac& Hmac::operator=(const Hmac& other) {
  if (this != &other) {
    // Copy then move, so a failed duplication leaves *this as it was.
    Hmac copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Hmac::Hmac(Hmac&& other) noexcept : alg_(other.alg_), ctx_(std::exchange(other.ctx_, nullptr)) {}

Hmac& Hmac::operator=(Hmac&& other) noexcept {
  if (this != &other) {
    EVP_MAC_CTX_free(ctx_);
    alg_ = other.alg_;
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

Hmac::~Hmac() { EVP_MAC_CTX_free(ctx_); }

Hmac& Hmac::update(std::span<const std::uint8_t> data) {
  if (!data.empty() && EVP_MAC_update(ctx_, data.data(), data.size()) != 1) throw_openssl_error("EVP_MAC_update");
  return *this;
}

std::vector<std::uint8_t> Hmac::finish() {
  std::vector<std::uint8_t> out(size());
  finish_into(out);
  return out;
}

void Hmac::finish_into(std::span<std::uint8_t> out) {
  if (out.size() < size()) throw CryptoError("Hmac::finish_into: output too small");
  std::size_t len = 0;
  // out.size() is passed as the limit; the MAC itself is size() bytes.
  if (EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1) throw_openssl_error("EVP_MAC_final");
}

void Hmac::reset() {
  // A null key restarts with the key given at construction.
  if (EVP_MAC_init(ctx_, nullptr, 0, nullptr) != 1) throw_openssl_error("EVP_MAC_init");
}

std::vector<std::uint8_t> poly1305(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(16);
  // A context per call keeps this free function usable from many threads at once.
  Poly1305().tag(key, data, out);
  return out;
}

Poly1305::Poly1305() : ctx_(EVP_MAC_CTX_new(poly1305_algorithm())) {
  if (!ctx_) throw_openssl_error("EVP_MAC_CTX_new");
}

Poly1305::~Poly1305() { EVP_MAC_CTX_free(ctx_); }

void Poly1305::tag(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  // Sizes are checked before the context is touched, so a bad argument leaves it unchanged.
  if (key.size() != 32) throw CryptoError("poly1305: key must be 32 bytes");
  if (out.size() != 16) throw CryptoError("poly1305: the tag is 16 bytes");
  std::size_t len = 0;
  // A new key starts a new message on the same context.
  if (EVP_MAC_init(ctx_, key.data(), key.size(), nullptr) != 1 ||
      (!data.empty() && EVP_MAC_update(ctx_, data.data(), data.size()) != 1) ||
      EVP_MAC_final(ctx_, out.data(), &len, out.size()) != 1) {
    throw_openssl_error("poly1305");
  }
}

}  // namespace kv::crypto
