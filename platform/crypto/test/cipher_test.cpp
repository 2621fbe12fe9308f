/*
 * Checks CipherCtx on AES-256 in CTR, CBC and GCM modes. Single-block known vectors are encrypted
 * and decrypted in place, with the same span as input and output. A bad key size and an unknown
 * cipher name must be rejected with CryptoError. A GCM tag must fail to verify once the tag or the
 * additional data change.
 */
#include "crypto/cipher.hpp"

#include <gtest/gtest.h>

#include "crypto/error.hpp"
#include "crypto/random.hpp"
#include "hex.hpp"

namespace kv::crypto {
namespace {
using test::hex;
using test::unhex;

TEST(CipherCtx, AesCtrAndCbcSp800_38aVectorsInPlace) {
  const auto key = unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  auto block = unhex("6bc1bee22e409f96e93d7e117393172a");
  CipherCtx ctr("AES-256-CTR", CipherDirection::Encrypt, key, unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  ctr.update(block, block);
  EXPECT_EQ(hex(block), "601ec313775789a5b7a7f504bbf3d228");

  auto cbc_block = unhex("6bc1bee22e409f96e93d7e117393172a");
  CipherCtx cbc("AES-256-CBC", CipherDirection::Encrypt, key, unhex("000102030405060708090a0b0c0d0e0f"));
  cbc.update(cbc_block, cbc_block);
  EXPECT_EQ(hex(cbc_block), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
  CipherCtx back("AES-256-CBC", CipherDirection::Decrypt, key, unhex("000102030405060708090a0b0c0d0e0f"));
  back.update(cbc_block, cbc_block);
  EXPECT_EQ(hex(cbc_block), "6bc1bee22e409f96e93d7e117393172a");

  // A one-byte key and a one-byte IV are not valid for AES-256, so construction itself throws.
  EXPECT_THROW(CipherCtx("AES-256-CTR", CipherDirection::Encrypt, unhex("00"), unhex("00")), CryptoError);
  EXPECT_THROW(evp_cipher("NO-SUCH-CIPHER"), CryptoError);
}

TEST(CipherCtx, AesGcmTagAndAad) {
  const auto key = random_vector(32);
  const auto iv = random_vector(12);
  const auto aad = unhex("00000010");
  auto data = random_vector(48);
  const auto plain = data;
  std::vector<std::uint8_t> tag(16);
  {
    CipherCtx enc("AES-256-GCM", CipherDirection::Encrypt, key, iv);
    enc.aad(aad);
    enc.update(data, data);
    ASSERT_TRUE(enc.finish());
    enc.get_tag(tag);
  }
  // Each attempt decrypts a fresh copy of the ciphertext. The tag is set after update and before
  // finish, and finish returning false is how a tag or AAD mismatch shows.
  auto attempt = [&](std::vector<std::uint8_t> t, std::vector<std::uint8_t> a) {
    auto copy = data;
    CipherCtx dec("AES-256-GCM", CipherDirection::Decrypt, key, iv);
    dec.aad(a);
    dec.update(copy, copy);
    dec.set_tag(t);
    return dec.finish() && copy == plain;
  };
  EXPECT_TRUE(attempt(tag, aad));
  auto bad = tag;
  bad[0] ^= 1;
  EXPECT_FALSE(attempt(bad, aad));
  EXPECT_FALSE(attempt(tag, unhex("00000011")));
}

}  // namespace
}  // namespace kv::crypto
