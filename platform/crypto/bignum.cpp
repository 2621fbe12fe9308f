/*
 * Wraps an OpenSSL BIGNUM in an owning value type. Each BigNum owns one BIGNUM, which is freed
 * with clearing on destruction or move-assignment and duplicated on copy. A moved-from or released
 * object holds null. Each arithmetic operator builds a new BigNum, using its own scratch BN_CTX
 * where OpenSSL needs one. Every OpenSSL failure is turned into an exception rather than returned.
 */
#include "crypto/bignum.hpp"

#include <openssl/bn.h>

#include <utility>

#include "crypto/error.hpp"

namespace kv::crypto {
namespace {

// Lets unique_ptr free the scratch context on every exit, including throws.
struct CtxDeleter {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Ctx = std::unique_ptr<BN_CTX, CtxDeleter>;

Ctx new_ctx() {
  Ctx c(BN_CTX_new());
  if (!c) throw_openssl_error("BN_CTX_new");
  return c;
}

BIGNUM* checked_new() {
  BIGNUM* bn = BN_new();
  if (!bn) throw_openssl_error("BN_new");
  return bn;
}

}  // namespace

BigNum::BigNum() : bn_(checked_new()) {}

// Takes ownership of bn and refuses null, so a constructed object always owns a number.
BigNum::BigNum(BIGNUM* bn) : bn_(bn) {
  if (!bn_) throw CryptoError("BigNum: null BIGNUM");
}

BigNum::BigNum(const BigNum& other) : bn_(BN_dup(other.bn_)) {
  if (!bn_) throw_openssl_error("BN_dup");
}

// Copies first, then moves the copy in, so a failed duplicate throws before this object is
// touched.
BigNum& BigNum::operator=(const BigNum& other) {
  if (this != &other) {
    BigNum copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// Leaves other holding null.
BigNum::BigNum(BigNum&& other) noexcept : bn_(std::exchange(other.bn_, nullptr)) {}

BigNum& BigNum::operator=(BigNum&& other) noexcept {
  if (this != &other) {
    BN_clear_free(bn_);
    bn_ = std::exchange(other.bn_, nullptr);
  }
  return *this;
}

BigNum::~BigNum() { BN_clear_free(bn_); }

BIGNUM* BigNum::release() { return std::exchange(bn_, nullptr); }

BigNum BigNum::from_bytes(std::span<const std::uint8_t> be) {
  // BN_bin2bn takes an int length, so longer inputs are refused first.
  if (be.size() > static_cast<std::size_t>(INT32_MAX)) throw CryptoError("BigNum: too long");
  // Reads big-endian bytes; leading zeros are allowed and an empty span gives zero.
  BIGNUM* bn = BN_bin2bn(be.data(), static_cast<int>(be.size()), nullptr);
  if (!bn) throw_openssl_error("BN_bin2bn");
  return BigNum(bn);
}

BigNum BigNum::from_word(std::uint64_t w) {
  BigNum n;
  if (BN_set_word(n.bn_, w) != 1) throw_openssl_error("BN_set_word");
  return n;
}

// The result is uniform in the range from zero up to, but not including, upper.
BigNum BigNum::random_below(const BigNum& upper) {
  BigNum n;
  // The private generator: the values drawn here are secret exponents.
  if (BN_priv_rand_range(n.bn_, upper.bn_) != 1) throw_openssl_error("BN_priv_rand_range");
  return n;
}

BigNum BigNum::mod_exp(const BigNum& base, const BigNum& exp, const BigNum& m) {
  BigNum r;
  auto ctx = new_ctx();
  // A private copy of the exponent, so setting the constant-time flag leaves the caller's number
  // unchanged.
  BigNum e(exp);
  BN_set_flags(e.bn_, BN_FLG_CONSTTIME);
  if (BN_mod_exp(r.bn_, base.bn_, e.bn_, m.bn_, ctx.get()) != 1) throw_openssl_error("BN_mod_exp");
  return r;
}

std::vector<std::uint8_t> BigNum::to_bytes() const {
  // Sized by bytes(); BN_bn2bin writes big-endian. The write is skipped when the size is zero.
  std::vector<std::uint8_t> out(bytes());
  if (!out.empty()) BN_bn2bin(bn_, out.data());
  return out;
}

SecretBytes BigNum::to_secret_bytes() const {
  // Same encoding as to_bytes, written into storage meant for secrets.
  SecretBytes out(bytes());
  if (!out.empty()) BN_bn2bin(bn_, out.data());
  return out;
}

std::string BigNum::to_hex() const {
  // BN_bn2hex allocates with OpenSSL's allocator, so the text is copied out and then freed with
  // OPENSSL_free.
  char* s = BN_bn2hex(bn_);
  if (!s) throw_openssl_error("BN_bn2hex");
  std::string out(s);
  OPENSSL_free(s);
  return out;
}

int BigNum::bits() const { return BN_num_bits(bn_); }
bool BigNum::is_odd() const { return BN_is_odd(bn_); }

BigNum BigNum::operator+(const BigNum& o) const {
  BigNum r;
  if (BN_add(r.bn_, bn_, o.bn_) != 1) throw_openssl_error("BN_add");
  return r;
}

BigNum BigNum::operator-(const BigNum& o) const {
  BigNum r;
  // The result may be negative: 3 - 5 gives -2.
  if (BN_sub(r.bn_, bn_, o.bn_) != 1) throw_openssl_error("BN_sub");
  return r;
}

BigNum BigNum::operator*(const BigNum& o) const {
  BigNum r;
  auto ctx = new_ctx();
  if (BN_mul(r.bn_, bn_, o.bn_, ctx.get()) != 1) throw_openssl_error("BN_mul");
  return r;
}

BigNum BigNum::operator%(const BigNum& m) const {
  BigNum r;
  auto ctx = new_ctx();
  // BN_nnmod gives a non-negative remainder even for a negative value: -7 % 5 is 3.
  if (BN_nnmod(r.bn_, bn_, m.bn_, ctx.get()) != 1) throw_openssl_error("BN_nnmod");
  return r;
}

bool operator==(const BigNum& a, const BigNum& b) { return BN_cmp(a.bn_, b.bn_) == 0; }

std::strong_ordering operator<=>(const BigNum& a, const BigNum& b) {
  const int c = BN_cmp(a.bn_, b.bn_);
  // Only the sign of BN_cmp is used, mapped to the three orderings.
  return c < 0 ? std::strong_ordering::less : c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

}  // namespace kv::crypto
