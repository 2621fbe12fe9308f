/*
 * Checks the AES-GCM packet protection against a plain libcrypto decrypt. A packet sealed by
 * make_aes_gcm_protection must open under EVP AES-GCM with the expected per-packet nonce and the 4
 * length bytes as AAD. Changing any bit of the length, the body or the tag must make open fail.
 * Sealer and opener are built from the same key and IV and must be used in step, one packet per
 * call on each side.
 */
#include "ssh/cipher_aes_gcm.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto_test_util.hpp"

namespace kv::ssh {
namespace {

using test::hex;
using test::unhex;

// Decrypts one sealed packet with libcrypto directly: nonce as given, AAD = the 4 length bytes.
bool raw_open(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce, std::vector<std::uint8_t> packet,
              std::span<const std::uint8_t> tag, std::vector<std::uint8_t>& plain) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  const EVP_CIPHER* c = key.size() == 16 ? EVP_aes_128_gcm() : EVP_aes_256_gcm();
  int len = 0;
  // The plaintext leaves out the 4 length bytes, which go in only as AAD through the DecryptUpdate
  // call with a null output.
  plain.assign(packet.size() - 4, 0);
  // The && chain stops at the first failing step, and the context is freed on both paths.
  bool ok = EVP_DecryptInit_ex(ctx, c, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, packet.data(), 4) == 1 &&
            EVP_DecryptUpdate(ctx, plain.data(), &len, packet.data() + 4, static_cast<int>(packet.size() - 4)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<std::uint8_t*>(tag.data())) == 1 &&
            EVP_DecryptFinal_ex(ctx, plain.data(), &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

// The nonce is the derived IV for the first packet and its last 8 bytes count up by one
// per packet, carrying across bytes and wrapping without touching the fixed 4 bytes.
TEST(AesGcm, NonceCountsPacketsAndAadIsTheLength) {
  for (std::size_t key_len : {16u, 32u}) {
    std::vector<std::uint8_t> key(key_len, 0x42);
    const auto iv = unhex("0a0b0c0dfffffffffffffffe");
    const std::vector<std::string> nonces = {"0a0b0c0dfffffffffffffffe", "0a0b0c0dffffffffffffffff",
                                             "0a0b0c0d0000000000000000", "0a0b0c0d0000000000000001"};
    auto sealer = make_aes_gcm_protection(true, key, iv);
    auto opener = make_aes_gcm_protection(false, key, iv);
    EXPECT_EQ(sealer->block_size(), 16u);
    EXPECT_EQ(sealer->tag_size(), 16u);
    EXPECT_TRUE(sealer->length_outside());
    for (std::size_t n = 0; n < nonces.size(); ++n) {
      // Packet n holds length 32 and then the bytes n*7+i, so packet 1 carries 7..38 and each
      // packet's body differs.
      std::vector<std::uint8_t> packet = {0, 0, 0, 32};
      for (int i = 0; i < 32; ++i) packet.push_back(static_cast<std::uint8_t>(n * 7 + i));
      const auto plain_body = std::vector<std::uint8_t>(packet.begin() + 4, packet.end());
      std::vector<std::uint8_t> tag(16);
      // seal encrypts the body in place and writes the tag into its own 16-byte buffer.
      sealer->seal(static_cast<std::uint32_t>(n), packet, tag);
      EXPECT_EQ(hex(std::span<const std::uint8_t>(packet).first(4)), "00000020");  // length stays in clear
      std::vector<std::uint8_t> plain;
      EXPECT_TRUE(raw_open(key, unhex(nonces[n]), packet, tag, plain)) << n;
      EXPECT_EQ(plain, plain_body) << n;

      // The opener is always given sequence 0 here, yet it opens the n-th packet, so it keeps its
      // own nonce counter. open_length reads the 32 without advancing that counter, because the
      // open after it still succeeds.
      EXPECT_EQ(opener->open_length(0, packet), 32u);
      EXPECT_TRUE(opener->open(0, packet, tag));
      EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 4, packet.end()), plain_body);
    }
  }
}

TEST(AesGcm, TamperedLengthBodyOrTagFails) {
  std::vector<std::uint8_t> key(16, 1), iv(12, 2);
  std::vector<std::uint8_t> clean = {0, 0, 0, 16};
  clean.resize(20, 0x55);
  std::vector<std::uint8_t> tag(16);
  make_aes_gcm_protection(true, key, iv)->seal(0, clean, tag);
  // Flips one bit in each of the 20 packet bytes and then in each of the 16 tag bytes, 36 cases. A
  // fresh opener each time means every attempt uses the first nonce, the one the packet was sealed
  // with.
  for (std::size_t i = 0; i < clean.size() + tag.size(); ++i) {
    auto packet = clean;
    auto t = tag;
    if (i < packet.size())
      packet[i] ^= 1;
    else
      t[i - packet.size()] ^= 1;
    EXPECT_FALSE(make_aes_gcm_protection(false, key, iv)->open(0, packet, t)) << i;
  }
}

}  // namespace
}  // namespace kv::ssh
