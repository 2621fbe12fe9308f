/*
 * Encrypts and decrypts the same 64-byte plaintext with AesStream for CBC and CTR at three key
 * sizes, and compares each result with a fixed expected hex string. Each stream works in place on
 * the spans it is given, and it must keep its chaining value or counter between apply calls.
 * Encryption and decryption split the buffer at different points, so any reset between calls shows
 * up as a mismatch.
 */
#include "ssh/cipher_aes.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"

namespace kv::ssh {
namespace {

using test::hex;
using test::unhex;

// NIST SP 800-38A, F.2 (CBC) and F.5 (CTR), the four-block examples.
const char* kPlain =
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";

// One expected result: the mode, the hex key, the hex IV, and the hex ciphertext of kPlain under
// them; the keys are 32, 48 and 64 hex digits, i.e. 16, 24 and 32 bytes.
struct Vector {
  CipherKind kind;
  const char* key;
  const char* iv;
  const char* cipher;
};

// Each mode appears with all three key lengths, and every entry of a mode uses the same IV.
const Vector kVectors[] = {
    {CipherKind::AesCbc, "2b7e151628aed2a6abf7158809cf4f3c", "000102030405060708090a0b0c0d0e0f",
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {CipherKind::AesCbc, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "000102030405060708090a0b0c0d0e0f",
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {CipherKind::AesCbc, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "000102030405060708090a0b0c0d0e0f",
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
    {CipherKind::AesCtr, "2b7e151628aed2a6abf7158809cf4f3c", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
     "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {CipherKind::AesCtr, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {CipherKind::AesCtr, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// The vectors, split across calls the way packets split the stream: the chaining value or
// counter must carry over from one call to the next.
TEST(AesStream, Sp800_38aVectorsAcrossCalls) {
  for (const Vector& v : kVectors) {
    const auto key = unhex(v.key), iv = unhex(v.iv);
    auto data = unhex(kPlain);
    // The bool picks the direction: the stream built with true must turn kPlain into v.cipher, and
    // the one built with false must turn it back.
    AesStream enc(v.kind, true, key, iv);
    // Split 16 + 48 here, and 32 + 16 + 16 for decryption; every cut falls on a 16-byte block
    // boundary.
    enc.apply(std::span<std::uint8_t>(data).first(16));
    enc.apply(std::span<std::uint8_t>(data).subspan(16));
    // Streaming v.key into the assertion labels which vector failed.
    EXPECT_EQ(hex(data), v.cipher) << v.key;
    AesStream dec(v.kind, false, key, iv);
    dec.apply(std::span<std::uint8_t>(data).first(32));
    dec.apply(std::span<std::uint8_t>(data).subspan(32, 16));
    dec.apply(std::span<std::uint8_t>(data).subspan(48));
    // Decryption ran in place over the ciphertext, so data must be back to kPlain.
    EXPECT_EQ(hex(data), kPlain) << v.key;
  }
}

}  // namespace
}  // namespace kv::ssh
