/*
 * Checks the Blowfish core and bcrypt_pbkdf: the core against a fixed answer for a zero key and
 * zero block and against libcrypto's Blowfish on random keys, and bcrypt_pbkdf against a published
 * vector. It also checks that repeated calls give the same bytes, that output length changes the
 * bytes, and that bad arguments are rejected with std::invalid_argument.
 */
#include "crypto/bcrypt_pbkdf.hpp"

#include <gtest/gtest.h>

// libcrypto still carries the low-level Blowfish functions (deprecated): an independent
// oracle for our Blowfish core's standard key schedule.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <stdexcept>

#include "crypto/blowfish.hpp"
#include "crypto/random.hpp"
#include "hex.hpp"
#include "wire/endian.hpp"

namespace kv::crypto {
namespace {
using test::bytes;
using test::hex;

TEST(Blowfish, ZeroKeyVectorAndAgreementWithLibcrypto) {
  {
    detail::Blowfish bf;
    const std::uint8_t zero_key[8] = {};
    bf.expand0(zero_key);
    std::uint32_t l = 0, r = 0;
    bf.encrypt(l, r);
    EXPECT_EQ(l, 0x4EF99745u);
    EXPECT_EQ(r, 0x6198DD78u);
  }
  // Twenty random keys of 1, 4, 7, … 58 bytes (1 + 3 × round), each with a random block. Both
  // implementations start from the same two words l and r, so the byte order load_u32 uses cannot
  // affect the comparison.
  for (int round = 0; round < 20; ++round) {
    const auto key = random_vector(1 + round * 3);
    const auto block = random_vector(8);
    detail::Blowfish ours;
    ours.expand0(key);
    std::uint32_t l = wire::load_u32(block.data());
    std::uint32_t r = wire::load_u32(block.data() + 4);
    BF_KEY theirs;
    BF_set_key(&theirs, static_cast<int>(key.size()), key.data());
    BF_LONG data[2] = {l, r};
    BF_encrypt(data, &theirs);
    ours.encrypt(l, r);
    EXPECT_EQ(l, data[0]);
    EXPECT_EQ(r, data[1]);
  }
}

TEST(BcryptPbkdf, PublishedVector) {
  std::uint8_t out[32];
  bcrypt_pbkdf(bytes("password"), bytes("salt"), 4, out);
  EXPECT_EQ(hex(out), "5bbf0cc293587f1c3635555c27796598d47e579071bf427e9d8fbe842aba34d9");
}

TEST(BcryptPbkdf, SpreadsOutputAcrossBlocksAndRejectsBadArguments) {
  // Longer outputs interleave blocks, so a 32-byte output is not a prefix of a 48-byte one.
  std::uint8_t a[48], b[32];
  bcrypt_pbkdf(bytes("pw"), bytes("salt"), 2, a);
  bcrypt_pbkdf(bytes("pw"), bytes("salt"), 2, b);
  EXPECT_NE(hex(std::span(a).first(32)), hex(b));
  std::uint8_t again[48];
  // The same arguments a third time must give identical bytes, so the derivation is deterministic.
  bcrypt_pbkdf(bytes("pw"), bytes("salt"), 2, again);
  EXPECT_EQ(hex(a), hex(again));

  // A 1025-byte output must be rejected, as must an empty password, an empty salt and zero rounds
  // in the three calls before it.
  std::uint8_t big[1025];
  EXPECT_THROW(bcrypt_pbkdf({}, bytes("salt"), 1, b), std::invalid_argument);
  EXPECT_THROW(bcrypt_pbkdf(bytes("pw"), {}, 1, b), std::invalid_argument);
  EXPECT_THROW(bcrypt_pbkdf(bytes("pw"), bytes("salt"), 0, b), std::invalid_argument);
  EXPECT_THROW(bcrypt_pbkdf(bytes("pw"), bytes("salt"), 1, big), std::invalid_argument);
}

}  // namespace
}  // namespace kv::crypto
