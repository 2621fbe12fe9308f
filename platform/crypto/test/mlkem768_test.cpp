#include "crypto/mlkem768.hpp"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "crypto/error.hpp"
#include "hex.hpp"
#include "oracle.hpp"

namespace kv::crypto::mlkem768 {
namespace {

using test::hex;
using test::sha256_hex;

std::array<std::uint8_t, 32> seq_seed(std::uint8_t first) {
  std::array<std::uint8_t, 32> s;
  for (int i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(first + i);
  return s;
}

// Known answer for d = 00..1f, z = 20..3f, m = 40..5f (values from @noble/post-quantum's
// FIPS 203 implementation via test/mlkem768_oracle.mjs, kept here so the check runs without Node).
TEST(Mlkem768, KnownAnswer) {
  auto d = seq_seed(0x00), z = seq_seed(0x20), m = seq_seed(0x40);
  KeyPair kp = keygen_from_seeds(d, z);
  ASSERT_EQ(kp.encapsulation_key.size(), kEncapsulationKeySize);
  ASSERT_EQ(kp.decapsulation_key.size(), kDecapsulationKeySize);
  EXPECT_EQ(sha256_hex(kp.encapsulation_key), "0b7934c83125c788995e2ba6bd761e33046b3e40571be53e023309a29f398cc9");
  EXPECT_EQ(sha256_hex(kp.decapsulation_key), "dac268bde6a8dd238e9887117d6b664e7a7a9350ad6b7c08a948e504809572a5");
  Encapsulation e = encapsulate_with(kp.encapsulation_key, m);
  EXPECT_EQ(sha256_hex(e.ciphertext), "dbf4e9aa48b078ad46ec1c9c47bda8c2d2fec9d0e7a21bd48d2238a2abedb856");
  EXPECT_EQ(sha256_hex(e.shared_secret), "3211693eed5183e918a272986290fdf7419bcae0f2f648533dcfb290ca670c19");
  EXPECT_EQ(decapsulate(kp.decapsulation_key, e.ciphertext), e.shared_secret);
  auto bad = e.ciphertext;
  bad[0] ^= 1;  // the oracle's first line flips byte 0
  EXPECT_EQ(sha256_hex(decapsulate(kp.decapsulation_key, bad)),
            "59a83b5d15e4907a44e97eda3c3bfb28fe36dcc3bb7bffa97915079a058564e3");
}

// Many random seeds through both implementations: keys, ciphertexts, shared secrets and
// implicit-rejection secrets must agree byte for byte, and each side decapsulates the other's.
TEST(Mlkem768, AgreesWithNobleOracle) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  constexpr int kCases = 48;
  struct Case {
    std::array<std::uint8_t, 32> d, z, m;
  };
  std::vector<Case> cases(kCases);
  std::string input;
  for (auto& c : cases) {
    RAND_bytes(c.d.data(), 32);
    RAND_bytes(c.z.data(), 32);
    RAND_bytes(c.m.data(), 32);
    input += hex(c.d) + " " + hex(c.z) + " " + hex(c.m) + "\n";
  }
  char path[] = "/tmp/kv-mlkem-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << input;
  std::string out;
  bool ok = test::run_command(
      std::string("node ") + KV_SOURCE_DIR + "/platform/crypto/test/mlkem768_oracle.mjs " + path, out);
  std::remove(path);
  ASSERT_TRUE(ok) << out;

  std::istringstream lines(out);
  for (int n = 0; n < kCases; ++n) {
    std::string ek, dk, ct, ss, rejected;
    ASSERT_TRUE(lines >> ek >> dk >> ct >> ss >> rejected) << "oracle output ends at case " << n;
    const Case& c = cases[n];
    KeyPair kp = keygen_from_seeds(c.d, c.z);
    EXPECT_EQ(hex(kp.encapsulation_key), ek) << n;
    EXPECT_EQ(hex(kp.decapsulation_key), dk) << n;
    Encapsulation e = encapsulate_with(kp.encapsulation_key, c.m);
    EXPECT_EQ(hex(e.ciphertext), ct) << n;
    EXPECT_EQ(hex(e.shared_secret), ss) << n;
    // Decapsulating the oracle's own ciphertext with the oracle's key.
    EXPECT_EQ(hex(decapsulate(test::unhex(dk), test::unhex(ct))), ss) << n;
    auto bad = test::unhex(ct);
    bad[(37 * n) % bad.size()] ^= 1;
    EXPECT_EQ(hex(decapsulate(kp.decapsulation_key, bad)), rejected) << n;
  }
}

TEST(Mlkem768, RandomRoundTrip) {
  for (int i = 0; i < 8; ++i) {
    KeyPair kp = keygen();
    Encapsulation e = encapsulate(kp.encapsulation_key);
    EXPECT_EQ(decapsulate(kp.decapsulation_key, e.ciphertext), e.shared_secret);
  }
}

// The text of the CryptoError `f` throws.
template <typename F>
std::string failure_of(F f) {
  try {
    f();
  } catch (const CryptoError& e) {
    return e.what();
  }
  return "no failure";
}

TEST(Mlkem768, RejectsMalformedInputs) {
  KeyPair kp = keygen();
  // The modulus check: a coefficient of 4095 (>= q) in the encoded t.
  auto ek = kp.encapsulation_key;
  EXPECT_TRUE(encapsulation_key_valid(ek));
  ek[0] = 0xFF;
  ek[1] |= 0x0F;
  EXPECT_FALSE(encapsulation_key_valid(ek));
  EXPECT_EQ(failure_of([&] { encapsulate(ek); }), "invalid ML-KEM-768 encapsulation key");
  EXPECT_FALSE(encapsulation_key_valid(std::span<const std::uint8_t>(kp.encapsulation_key).first(1183)));

  Encapsulation e = encapsulate(kp.encapsulation_key);
  const std::span<const std::uint8_t> ct(e.ciphertext);
  const std::span<const std::uint8_t> dk_span(kp.decapsulation_key);
  EXPECT_EQ(failure_of([&] { decapsulate(dk_span, ct.first(1087)); }), "ML-KEM-768 ciphertext of wrong size");
  EXPECT_EQ(failure_of([&] { decapsulate(dk_span.first(2399), ct); }), "ML-KEM-768 decapsulation key of wrong size");
  auto dk = kp.decapsulation_key;
  dk[1200] ^= 1;  // inside the embedded ek: the stored hash no longer matches
  EXPECT_EQ(failure_of([&] { decapsulate(dk, e.ciphertext); }), "corrupt ML-KEM-768 decapsulation key");
}

}  // namespace
}  // namespace kv::crypto::mlkem768
