/*
 * Implements ML-KEM-768 key generation, encapsulation and decapsulation on libcrypto's SHA-3,
 * SHAKE and private random generator. Polynomials of 256 coefficients modulo q are sampled from
 * seeds, moved into the NTT domain for multiplication, and packed into bytes; K-PKE encryption and
 * decryption are built from these, and the KEM functions wrap them with the G, H and J hashes.
 * Secret locals are wiped by Wiped guards on every exit, and decapsulation re-encrypts the
 * recovered message and picks the shared secret or the rejection key by a mask, not a branch.
 */
#include "crypto/mlkem768.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "crypto/error.hpp"

namespace kv::crypto::mlkem768 {
namespace {

constexpr int kN = 256;
constexpr std::uint32_t kQ = 3329;
constexpr int kK = 3;
constexpr int kEta1 = 2;
constexpr int kEta2 = 2;
constexpr int kDu = 10;
constexpr int kDv = 4;
constexpr std::size_t kPolyBytes = 384;                  // ByteEncode_12 of one polynomial
constexpr std::size_t kPkeSecretSize = kPolyBytes * kK;  // dk_PKE
// Three polynomials at 10 bits per coefficient take 320 bytes each, 960 in all; the packed v
// follows them.
constexpr std::size_t kC1Size = 32 * kDu * kK;

using Poly = std::array<std::uint16_t, kN>;  // coefficients in [0, q)
using Vec = std::array<Poly, kK>;
using Seed = std::array<std::uint8_t, 32>;

// --- arithmetic modulo q, without data-dependent branches or divisions ---

// a - q when a >= q (for a < 2q).
inline std::uint32_t csub_q(std::uint32_t a) {
  // r wraps to a value with its top bit set exactly when a < q, and the mask then adds q back; a =
  // 3330 gives 1, a = 5 gives 5.
  std::uint32_t r = a - kQ;
  return r + (kQ & (0u - (r >> 31)));
}

// a mod q for any 32-bit a: a Barrett quotient that may be one short, then one subtraction.
inline std::uint16_t reduce(std::uint32_t a) {
  std::uint32_t t = static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * 1290167u) >> 32);
  return static_cast<std::uint16_t>(csub_q(a - t * kQ));
}

// Every caller passes operands below 2q, whose product fits in 32 bits.
inline std::uint16_t mulq(std::uint32_t a, std::uint32_t b) { return reduce(a * b); }

// floor(a / q) for a < 2^25, by multiplication.
inline std::uint32_t div_q(std::uint32_t a) {
  // compress is the only caller, and with x < q and d at most 10 its numerator stays below 2^25.
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(a) * 330282857ull) >> 40);
}

constexpr std::uint16_t pow_mod(std::uint32_t base, unsigned e) {
  std::uint32_t r = 1;
  for (unsigned i = 0; i < e; ++i) r = (r * base) % kQ;
  return static_cast<std::uint16_t>(r);
}

constexpr unsigned bitrev7(unsigned x) {
  unsigned r = 0;
  for (int i = 0; i < 7; ++i) r |= ((x >> i) & 1u) << (6 - i);
  return r;
}

// zeta^BitRev7(i) and zeta^(2 BitRev7(i) + 1), zeta = 17.
struct Zetas {
  // ntt holds the factors the transforms read in order; mul holds the factor used when multiplying
  // coefficient pairs.
  std::uint16_t ntt[128];
  std::uint16_t mul[128];
  constexpr Zetas() : ntt(), mul() {
    for (unsigned i = 0; i < 128; ++i) {
      ntt[i] = pow_mod(17, bitrev7(i));
      mul[i] = pow_mod(17, 2 * bitrev7(i) + 1);
    }
  }
};
constexpr Zetas kZetas;

void ntt(Poly& f) {
  // Seven layers use 1 + 2 + ... + 64 = 127 zetas, read from index 1 upward; index 0 is never
  // read.
  unsigned i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint32_t zeta = kZetas.ntt[i++];
      for (int j = start; j < start + len; ++j) {
        std::uint16_t t = mulq(zeta, f[j + len]);
        // Adding q before subtracting t keeps the value non-negative, and csub_q brings a sum in
        // [0, 2q) back below q.
        f[j + len] = static_cast<std::uint16_t>(csub_q(f[j] + kQ - t));
        f[j] = static_cast<std::uint16_t>(csub_q(f[j] + t));
      }
    }
  }
}

void ntt_inverse(Poly& f) {
  // Walks the same 127 zetas backwards, from 127 down to 1, undoing the forward layers in the
  // opposite order.
  unsigned i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      std::uint32_t zeta = kZetas.ntt[i--];
      for (int j = start; j < start + len; ++j) {
        std::uint16_t t = f[j];
        f[j] = static_cast<std::uint16_t>(csub_q(t + f[j + len]));
        f[j + len] = mulq(zeta, f[j + len] + kQ - t);
      }
    }
  }
  for (auto& c : f) c = mulq(c, 3303);  // 128^-1 mod q
}

// h += f * g in the NTT domain.
void multiply_add_ntt(Poly& h, const Poly& f, const Poly& g) {
  for (int i = 0; i < 128; ++i) {
    // Each coefficient pair is a degree-one polynomial, multiplied modulo X^2 minus the pair's mul
    // factor, which puts a1 b1 times that factor into the constant term.
    std::uint32_t a0 = f[2 * i], a1 = f[2 * i + 1], b0 = g[2 * i], b1 = g[2 * i + 1];
    std::uint32_t c0 = mulq(a0, b0) + mulq(mulq(a1, b1), kZetas.mul[i]);
    std::uint32_t c1 = mulq(a0, b1) + mulq(a1, b0);
    // h plus c0 or c1 stays below 3q, well within what reduce accepts.
    h[2 * i] = reduce(h[2 * i] + c0);
    h[2 * i + 1] = reduce(h[2 * i + 1] + c1);
  }
}

void add(Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) a[i] = static_cast<std::uint16_t>(csub_q(a[i] + b[i]));
}

void sub(Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) a[i] = static_cast<std::uint16_t>(csub_q(a[i] + kQ - b[i]));
}

// --- encodings ---

void byte_encode(const Poly& f, int d, std::uint8_t* out) {
  // Packs d-bit values least significant bit first; for d = 12 the 256 values fill 384 bytes, for
  // d = 4 they fill 128, with no bits left over.
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  for (int i = 0; i < kN; ++i) {
    acc |= static_cast<std::uint32_t>(f[i]) << bits;
    bits += d;
    while (bits >= 8) {
      out[o++] = static_cast<std::uint8_t>(acc);
      acc >>= 8;
      bits -= 8;
    }
  }
}

// ByteDecode_d; for d = 12 the values are left unreduced (callers check or reduce).
void byte_decode(const std::uint8_t* in, int d, Poly& f) {
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t o = 0;
  const std::uint32_t mask = (1u << d) - 1;
  for (int i = 0; i < kN; ++i) {
    // Pulls in bytes until at least d bits are buffered; the mask keeps only this coefficient's
    // low d bits.
    while (bits < d) {
      acc |= static_cast<std::uint32_t>(in[o++]) << bits;
      bits += 8;
    }
    f[i] = static_cast<std::uint16_t>(acc & mask);
    acc >>= d;
    bits -= d;
  }
}

// round(2^d x / q) mod 2^d = floor((2^(d+1) x + q) / 2q) mod 2^d
inline std::uint16_t compress(std::uint16_t x, int d) {
  // With d = 1: x = 1665 gives num 9989, div_q 3, shifted 1; x = 0 gives num 3329, div_q 1,
  // shifted 0.
  std::uint32_t num = (static_cast<std::uint32_t>(x) << (d + 1)) + kQ;
  return static_cast<std::uint16_t>((div_q(num) >> 1) & ((1u << d) - 1));
}

// round(q y / 2^d)
inline std::uint16_t decompress(std::uint16_t y, int d) {
  std::uint32_t num = static_cast<std::uint32_t>(y) * kQ;
  // Adding half of 2^d before the shift rounds to nearest; with d = 1, y = 1 gives (3329 + 1) >> 1
  // = 1665.
  return static_cast<std::uint16_t>((num + (1u << (d - 1))) >> d);
}

// --- hashes (libcrypto's SHA3 and SHAKE) ---

struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

void digest(const EVP_MD* md, std::initializer_list<std::span<const std::uint8_t>> parts, std::uint8_t* out,
            std::size_t out_len, bool xof) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  // ok short-circuits, so after the first failing call the rest are skipped and a single error is
  // thrown.
  for (auto p : parts) ok = ok && EVP_DigestUpdate(ctx.get(), p.data(), p.size()) == 1;
  if (xof) {
    ok = ok && EVP_DigestFinalXOF(ctx.get(), out, out_len) == 1;
  } else {
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out, nullptr) == 1;
  }
  if (!ok) throw_openssl_error("libcrypto SHA-3 failed");
}

void hash_h(std::span<const std::uint8_t> in, std::uint8_t out[32]) { digest(EVP_sha3_256(), {in}, out, 32, false); }

void hash_g(std::initializer_list<std::span<const std::uint8_t>> in, std::uint8_t out[64]) {
  digest(EVP_sha3_512(), in, out, 64, false);
}

void hash_j(std::span<const std::uint8_t> z, std::span<const std::uint8_t> c, std::uint8_t out[32]) {
  digest(EVP_shake256(), {z, c}, out, 32, true);
}

template <typename T>
void wipe(T& v) {
  OPENSSL_cleanse(&v, sizeof v);
}

// Wipes a secret local when its scope ends, however it ends (the SHA-3 calls can throw).
template <typename T>
class Wiped {
 public:
  explicit Wiped(T& v) : v_(v) {}
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe(v_); }

 private:
  T& v_;
};

// --- sampling ---

// SampleNTT(rho || j || i): rejection sampling on the public seed. The XOF output is
// prefix-stable, so a rare shortfall is met by squeezing a longer output again.
void sample_ntt(const Seed& rho, std::uint8_t j, std::uint8_t i, Poly& a) {
  const std::uint8_t idx[2] = {j, i};
  std::vector<std::uint8_t> stream(168 * 4);
  for (;;) {
    // Each pass derives the stream from the start at the current length; only a shortfall costs a
    // repeat.
    digest(EVP_shake128(), {rho, idx}, stream.data(), stream.size(), true);
    int n = 0;
    for (std::size_t p = 0; p + 3 <= stream.size() && n < kN; p += 3) {
      // Three bytes give two 12-bit candidates, the middle byte's low nibble going to d1 and its
      // high nibble to d2; a candidate of q or more is dropped.
      std::uint16_t d1 = static_cast<std::uint16_t>(stream[p] | ((stream[p + 1] & 0x0F) << 8));
      std::uint16_t d2 = static_cast<std::uint16_t>((stream[p + 1] >> 4) | (stream[p + 2] << 4));
      if (d1 < kQ) a[n++] = d1;
      if (d2 < kQ && n < kN) a[n++] = d2;
    }
    if (n == kN) return;
    // The next pass restarts n at zero and refills a from the start; the longer stream only adds
    // bytes after those already used.
    stream.resize(stream.size() * 2);
  }
}

// SamplePolyCBD_2(PRF_2(s, b)).
void sample_cbd2(const Seed& s, std::uint8_t b, Poly& f) {
  std::uint8_t buf[64 * 2];
  const Wiped wipe_buf(buf);
  const std::uint8_t nonce[1] = {b};
  digest(EVP_shake256(), {s, nonce}, buf, sizeof buf, true);
  for (int i = 0; i < kN; ++i) {
    std::uint8_t nib = static_cast<std::uint8_t>(buf[i / 2] >> (4 * (i & 1)));
    // Each nibble gives two bits for x and two for y; nibble 0b0111 gives x = 2, y = 1, v = 1.
    int x = (nib & 1) + ((nib >> 1) & 1);
    int y = ((nib >> 2) & 1) + ((nib >> 3) & 1);
    int v = x - y;  // -2..2
    // Negative v gets q added through a mask, not a branch, so v = -2 is stored as 3327.
    f[i] = static_cast<std::uint16_t>(v + static_cast<int>(kQ & (0u - static_cast<std::uint32_t>(v < 0))));
  }
}

static_assert(kEta1 == 2 && kEta2 == 2, "only the eta = 2 sampler is written");

void generate_matrix(const Seed& rho, std::array<Vec, kK>& a) {
  // Entry a[i][j] is seeded with the bytes j then i.
  for (int i = 0; i < kK; ++i)
    for (int j = 0; j < kK; ++j) sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i), a[i][j]);
}

// --- K-PKE ---

void pke_encrypt(std::span<const std::uint8_t> ek, const std::uint8_t m[32], const Seed& r, std::uint8_t* c) {
  Vec t;
  // t's coefficients are used as decoded, with no reduction here.
  for (int i = 0; i < kK; ++i) byte_decode(ek.data() + kPolyBytes * i, 12, t[i]);
  Seed rho;
  std::memcpy(rho.data(), ek.data() + kPkeSecretSize, 32);
  std::array<Vec, kK> a;
  generate_matrix(rho, a);

  // One nonce counter runs across y, e1 and e2, giving them nonces 0 to 2, 3 to 5 and 6.
  std::uint8_t n = 0;
  Vec y, e1, u{};
  Poly e2, v{}, mu;
  const Wiped wipe_y(y), wipe_e1(e1), wipe_u(u);
  const Wiped wipe_e2(e2), wipe_v(v), wipe_mu(mu);
  for (int i = 0; i < kK; ++i) sample_cbd2(r, n++, y[i]);
  for (int i = 0; i < kK; ++i) sample_cbd2(r, n++, e1[i]);
  sample_cbd2(r, n++, e2);
  for (auto& p : y) ntt(p);

  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) multiply_add_ntt(u[i], a[j][i], y[j]);  // A^T
    ntt_inverse(u[i]);
    add(u[i], e1[i]);
  }
  for (int j = 0; j < kK; ++j) multiply_add_ntt(v, t[j], y[j]);
  ntt_inverse(v);
  add(v, e2);
  for (int i = 0; i < kN; ++i) {
    std::uint16_t bit = (m[i / 8] >> (i % 8)) & 1;
    // A message bit of 1 becomes (q + 1) / 2 = 1665 through the mask; a bit of 0 stays 0.
    mu[i] = static_cast<std::uint16_t>((kQ + 1) / 2 & (0u - bit));  // Decompress_1
  }
  add(v, mu);

  for (int i = 0; i < kK; ++i) {
    Poly cu;
    for (int x = 0; x < kN; ++x) cu[x] = compress(u[i][x], kDu);
    // Each u polynomial takes 32 * 10 = 320 bytes, at offset 320 i.
    byte_encode(cu, kDu, c + 32 * kDu * i);
  }
  Poly cv;
  for (int x = 0; x < kN; ++x) cv[x] = compress(v[x], kDv);
  byte_encode(cv, kDv, c + kC1Size);
}

void pke_decrypt(const std::uint8_t* dk_pke, const std::uint8_t* c, std::uint8_t m[32]) {
  Vec u;
  for (int i = 0; i < kK; ++i) {
    byte_decode(c + 32 * kDu * i, kDu, u[i]);
    for (auto& x : u[i]) x = decompress(x, kDu);
  }
  Poly v;
  byte_decode(c + kC1Size, kDv, v);
  for (auto& x : v) x = decompress(x, kDv);
  Vec s;
  Poly w{}, out;
  const Wiped wipe_s(s);
  const Wiped wipe_w(w), wipe_out(out);
  for (int i = 0; i < kK; ++i) {
    byte_decode(dk_pke + kPolyBytes * i, 12, s[i]);
    // Stored secret coefficients are reduced, since a 12-bit field can hold values up to 4095.
    for (auto& x : s[i]) x = reduce(x);
  }
  for (int i = 0; i < kK; ++i) {
    ntt(u[i]);
    multiply_add_ntt(w, s[i], u[i]);
  }
  ntt_inverse(w);
  out = v;
  sub(out, w);
  std::memset(m, 0, 32);
  // Compressing to one bit yields 1 near q/2 and 0 near 0 or q; 3328 gives num 16641, div_q 4,
  // shifted 2, masked 0.
  for (int i = 0; i < kN; ++i) m[i / 8] |= static_cast<std::uint8_t>(compress(out[i], 1) << (i % 8));
}

// Seeds of secret values: from the private generator.
void random_seed(std::uint8_t* out) {
  if (RAND_priv_bytes(out, 32) != 1) throw_openssl_error("libcrypto random generator failed");
}

}  // namespace

KeyPair& KeyPair::operator=(KeyPair&& o) noexcept {
  if (this != &o) {
    // The old decapsulation key is wiped before its buffer is replaced by the moved-in one.
    OPENSSL_cleanse(decapsulation_key.data(), decapsulation_key.size());
    encapsulation_key = std::move(o.encapsulation_key);
    decapsulation_key = std::move(o.decapsulation_key);
  }
  return *this;
}

KeyPair::~KeyPair() { OPENSSL_cleanse(decapsulation_key.data(), decapsulation_key.size()); }

KeyPair keygen_from_seeds(std::span<const std::uint8_t, kSeedSize> d, std::span<const std::uint8_t, kSeedSize> z) {
  std::uint8_t g[64];
  Seed rho, sigma;
  Vec s, e;
  const Wiped wipe_g(g);
  const Wiped wipe_sigma(sigma);
  const Wiped wipe_s(s), wipe_e(e);
  const std::uint8_t k[1] = {kK};
  hash_g({d, k}, g);
  std::memcpy(rho.data(), g, 32);
  std::memcpy(sigma.data(), g + 32, 32);

  std::array<Vec, kK> a;
  generate_matrix(rho, a);
  std::uint8_t n = 0;
  for (int i = 0; i < kK; ++i) sample_cbd2(sigma, n++, s[i]);
  for (int i = 0; i < kK; ++i) sample_cbd2(sigma, n++, e[i]);
  // s and e both go into the NTT domain, so t = A s + e is formed and encoded there without an
  // inverse transform.
  for (auto& p : s) ntt(p);
  for (auto& p : e) ntt(p);
  Vec t{};
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) multiply_add_ntt(t[i], a[i][j], s[j]);
    add(t[i], e[i]);
  }

  KeyPair kp;
  kp.encapsulation_key.resize(kEncapsulationKeySize);
  kp.decapsulation_key.resize(kDecapsulationKeySize);
  std::uint8_t* ek = kp.encapsulation_key.data();
  for (int i = 0; i < kK; ++i) byte_encode(t[i], 12, ek + kPolyBytes * i);
  std::memcpy(ek + kPkeSecretSize, rho.data(), 32);

  std::uint8_t* dk = kp.decapsulation_key.data();
  for (int i = 0; i < kK; ++i) byte_encode(s[i], 12, dk + kPolyBytes * i);
  // The decapsulation key is s in 1152 bytes, then ek, then H(ek), then z; decapsulate reads these
  // same offsets.
  std::memcpy(dk + kPkeSecretSize, ek, kEncapsulationKeySize);
  hash_h(kp.encapsulation_key, dk + kPkeSecretSize + kEncapsulationKeySize);
  std::memcpy(dk + kPkeSecretSize + kEncapsulationKeySize + 32, z.data(), 32);
  return kp;
}

KeyPair keygen() {
  std::array<std::uint8_t, 32> d, z;
  const Wiped wipe_d(d), wipe_z(z);
  random_seed(d.data());
  random_seed(z.data());
  return keygen_from_seeds(d, z);
}

bool encapsulation_key_valid(std::span<const std::uint8_t> ek) {
  // Each 12-bit field must decode below q; a value such as 3329 or 4095 makes the key invalid.
  if (ek.size() != kEncapsulationKeySize) return false;
  for (int i = 0; i < kK; ++i) {
    Poly t;
    byte_decode(ek.data() + kPolyBytes * i, 12, t);
    for (auto x : t)
      if (x >= kQ) return false;
  }
  return true;
}

Encapsulation encapsulate_with(std::span<const std::uint8_t> ek, std::span<const std::uint8_t, kSeedSize> m) {
  if (!encapsulation_key_valid(ek)) throw CryptoError("invalid ML-KEM-768 encapsulation key");
  std::uint8_t h[32];
  hash_h(ek, h);
  std::uint8_t g[64];
  Seed r;
  const Wiped wipe_g(g);
  const Wiped wipe_r(r);
  // G over m and H(ek): the first 32 bytes become the shared secret and the last 32 the encryption
  // randomness r.
  hash_g({m, std::span<const std::uint8_t>(h, 32)}, g);
  std::memcpy(r.data(), g + 32, 32);
  Encapsulation out;
  out.ciphertext.resize(kCiphertextSize);
  pke_encrypt(ek, m.data(), r, out.ciphertext.data());
  std::memcpy(out.shared_secret.data(), g, 32);
  return out;
}

Encapsulation encapsulate(std::span<const std::uint8_t> ek) {
  std::array<std::uint8_t, 32> m;
  const Wiped wipe_m(m);
  random_seed(m.data());
  return encapsulate_with(ek, m);
}

crypto::SecretArray<kSharedSecretSize> decapsulate(std::span<const std::uint8_t> dk,
                                                   std::span<const std::uint8_t> ciphertext) {
  if (dk.size() != kDecapsulationKeySize) throw CryptoError("ML-KEM-768 decapsulation key of wrong size");
  if (ciphertext.size() != kCiphertextSize) throw CryptoError("ML-KEM-768 ciphertext of wrong size");
  const std::uint8_t* dk_pke = dk.data();
  // ek, H(ek) and z are located inside dk at the offsets keygen_from_seeds writes.
  std::span<const std::uint8_t> ek = dk.subspan(kPkeSecretSize, kEncapsulationKeySize);
  const std::uint8_t* h = dk.data() + kPkeSecretSize + kEncapsulationKeySize;
  std::span<const std::uint8_t> z = dk.subspan(kPkeSecretSize + kEncapsulationKeySize + 32, 32);
  std::uint8_t hcheck[32];
  hash_h(ek, hcheck);
  // A stored hash that does not match the embedded ek means damaged key bytes; this throws rather
  // than rejecting implicitly.
  if (CRYPTO_memcmp(hcheck, h, 32) != 0) throw CryptoError("corrupt ML-KEM-768 decapsulation key");

  std::uint8_t m[32], g[64], k_bar[32];
  Seed r;
  const Wiped wipe_m(m), wipe_k_bar(k_bar);
  const Wiped wipe_g(g);
  const Wiped wipe_r(r);
  pke_decrypt(dk_pke, ciphertext.data(), m);
  hash_g({std::span<const std::uint8_t>(m, 32), std::span<const std::uint8_t>(h, 32)}, g);
  // k_bar, from z and the ciphertext, is computed every time, whatever the comparison below
  // yields.
  hash_j(z, ciphertext, k_bar);
  std::memcpy(r.data(), g + 32, 32);
  std::array<std::uint8_t, kCiphertextSize> again;
  // The ciphertext is accepted only if re-encrypting the recovered message with the derived r
  // reproduces it byte for byte.
  pke_encrypt(ek, m, r, again.data());

  // Implicit rejection, without a branch on the comparison.
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < kCiphertextSize; ++i) acc |= again[i] ^ ciphertext[i];
  // acc | -acc has its top bit set exactly when acc is nonzero, so mask is 0xFF on any difference
  // and 0 on a match.
  std::uint8_t mask = static_cast<std::uint8_t>(0u - ((acc | (0u - acc)) >> 31));
  crypto::SecretArray<kSharedSecretSize> out;
  // A match returns g's first 32 bytes and a mismatch returns k_bar; no error is raised either
  // way.
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>((g[i] & ~mask) | (k_bar[i] & mask));
  return out;
}

}  // namespace kv::crypto::mlkem768
