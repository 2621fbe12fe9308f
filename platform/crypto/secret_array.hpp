// A fixed-size secret (a KEM shared secret, a seed, an intermediate hash): its bytes are
// wiped with OPENSSL_cleanse when it is destroyed, on every path out of its scope, an
// exception's among them. Not copyable; a move copies the bytes and wipes the source.
// Not thread-safe; a value type.
#pragma once

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kv::crypto {

template <std::size_t N>
class SecretArray {
 public:
  SecretArray() = default;
  SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
  SecretArray& operator=(SecretArray&& other) noexcept {
    if (this != &other) {
      bytes_ = other.bytes_;
      other.wipe();
    }
    return *this;
  }
  SecretArray(const SecretArray&) = delete;
  SecretArray& operator=(const SecretArray&) = delete;
  ~SecretArray() { wipe(); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }

  std::span<std::uint8_t, N> span() { return bytes_; }
  std::span<const std::uint8_t, N> span() const { return bytes_; }
  operator std::span<const std::uint8_t>() const { return bytes_; }  // NOLINT: reads like the bytes

  void wipe() { OPENSSL_cleanse(bytes_.data(), N); }

  // Constant-time comparison of the contents.
  friend bool operator==(const SecretArray& a, const SecretArray& b) {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), N) == 0;
  }

 private:
  std::array<std::uint8_t, N> bytes_{};
};

}  // namespace kv::crypto
