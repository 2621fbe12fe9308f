// An owned BIGNUM (cleared on release, since BIGNUMs here are often secret exponents or
// key factors). Value type: copies are deep. Not thread-safe per object.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/secret_bytes.hpp"

typedef struct bignum_st BIGNUM;

namespace kv::crypto {

class BigNum {
 public:
  BigNum();  // zero
  // Takes ownership of bn (must not be null).
  explicit BigNum(BIGNUM* bn);
  BigNum(const BigNum& other);
  BigNum& operator=(const BigNum& other);
  BigNum(BigNum&& other) noexcept;
  BigNum& operator=(BigNum&& other) noexcept;
  ~BigNum();

  // Unsigned big-endian magnitude.
  static BigNum from_bytes(std::span<const std::uint8_t> be);
  static BigNum from_word(std::uint64_t w);
  // Uniform in [0, upper) (upper > 0), from libcrypto's private random generator (the
  // one kept apart from the generator whose output goes on the wire).
  static BigNum random_below(const BigNum& upper);
  // (base ^ exp) mod m, in constant time with respect to exp (m odd).
  static BigNum mod_exp(const BigNum& base, const BigNum& exp, const BigNum& m);

  // Minimal unsigned big-endian magnitude (empty for zero).
  std::vector<std::uint8_t> to_bytes() const;
  SecretBytes to_secret_bytes() const;
  std::string to_hex() const;

  int bits() const;
  std::size_t bytes() const { return (static_cast<std::size_t>(bits()) + 7) / 8; }
  bool is_odd() const;

  BigNum operator+(const BigNum& o) const;
  BigNum operator-(const BigNum& o) const;
  BigNum operator*(const BigNum& o) const;
  BigNum operator%(const BigNum& m) const;  // non-negative remainder

  friend bool operator==(const BigNum& a, const BigNum& b);
  friend std::strong_ordering operator<=>(const BigNum& a, const BigNum& b);

  BIGNUM* get() { return bn_; }
  const BIGNUM* get() const { return bn_; }
  // Gives up ownership.
  BIGNUM* release();

 private:
  BIGNUM* bn_ = nullptr;
};

}  // namespace kv::crypto
