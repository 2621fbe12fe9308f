/*
 * Builds CryptoError from OpenSSL's per-thread error queue; throw_openssl_error pops every pending
 * code, so the queue is empty after it throws.
 */
#include "crypto/error.hpp"

#include <openssl/err.h>

#include "error/debug.hpp"

namespace kv::crypto {

CryptoError::CryptoError(const std::string& text) : err::Error(std::nullopt, err::quote(text), text) {}

void throw_openssl_error(std::string_view what) {
  std::string text(what);
  bool first = true;
  while (const unsigned long code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    // Gives text of the form "EVP_Digest: first error; second error".
    text += first ? ": " : "; ";
    text += buf;
    first = false;
  }
  throw CryptoError(text);
}

void clear_openssl_errors() { ERR_clear_error(); }

}  // namespace kv::crypto
