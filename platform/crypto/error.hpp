// The failure of a libcrypto call: carries OpenSSL's error-queue text (the queue is
// drained when the error is made, so it never leaks into a later call on the thread).
// Thread-agnostic value type.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::crypto {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws a CryptoError naming `what`, with OpenSSL's pending errors appended; clears the queue.
[[noreturn]] void throw_openssl_error(std::string_view what);

// Drops whatever OpenSSL left in this thread's error queue (after an expected failure).
void clear_openssl_errors();

}  // namespace kv::crypto
