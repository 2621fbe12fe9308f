// The failure of a libcrypto call: carries OpenSSL's error-queue text (the queue is
// drained when the error is made, so it never leaks into a later call on the thread).
// The libraries above turn it into their own error, so it has no layer of its own; it
// renders as its quoted text.
// Thread-agnostic value type.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"

namespace kv::crypto {

class CryptoError : public err::Error {
 public:
  explicit CryptoError(const std::string& text);
};

// Throws a CryptoError naming `what`, with OpenSSL's pending errors appended; clears the queue.
[[noreturn]] void throw_openssl_error(std::string_view what);

// Drops whatever OpenSSL left in this thread's error queue (after an expected failure).
void clear_openssl_errors();

}  // namespace kv::crypto
