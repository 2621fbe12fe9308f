/*
 * Checks the algorithm registry's lookups and the parameters its entries record. find_cipher,
 * find_mac, find_kex and find_compression must match a name exactly and return null for anything
 * else. Each cipher entry must give the expected key, IV, block and tag lengths and AEAD flag, and
 * sample MAC and kex entries their length, EtM flag, hash or group. It also checks that every kex
 * entry other than "none" is marked runnable.
 */
#include "ssh/algorithms.hpp"

#include <gtest/gtest.h>

#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

// Case, a trailing space and the empty name all miss, and the two names:: constants are not found
// as kex entries; compression_kind throws PacketError for an unknown name where find_compression
// only returns null.
TEST(Algorithms, LookupIsExact) {
  EXPECT_EQ(find_cipher("AES128-CTR"), nullptr);
  EXPECT_EQ(find_cipher("aes128-ctr "), nullptr);
  EXPECT_EQ(find_mac(""), nullptr);
  EXPECT_EQ(find_kex(names::kExtInfoClient), nullptr);
  EXPECT_EQ(find_kex(names::kStrictKexClient), nullptr);
  EXPECT_EQ(find_compression("ZLIB"), nullptr);
  EXPECT_THROW(compression_kind("ZLIB"), PacketError);
  EXPECT_EQ(compression_kind(names::kZlibDelayed), CompressionKind::ZlibDelayed);
}

TEST(Algorithms, Parameters) {
  struct C {
    std::string_view name;
    std::size_t key, iv, block, tag;
    bool aead;
  };
  // Each row gives key, IV, block and tag lengths in bytes, then the AEAD flag; for example, the
  // names::kChacha20Poly1305 row expects a 64-byte key, no IV and an 8-byte block.
  const C ciphers[] = {
      {"none", 0, 0, 8, 0, false},
      {"aes192-ctr", 24, 16, 16, 0, false},
      {"aes256-cbc", 32, 16, 16, 0, false},
      {names::kAes128Gcm, 16, 12, 16, 16, true},
      {names::kAes256Gcm, 32, 12, 16, 16, true},
      {names::kChacha20Poly1305, 64, 0, 8, 16, true},
  };
  for (const C& c : ciphers) {
    const CipherInfo* i = find_cipher(c.name);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->key_len, c.key) << c.name;
    EXPECT_EQ(i->iv_len, c.iv) << c.name;
    EXPECT_EQ(i->block_size, c.block) << c.name;
    EXPECT_EQ(i->tag_len, c.tag) << c.name;
    EXPECT_EQ(i->aead, c.aead) << c.name;
  }
  EXPECT_EQ(find_mac("hmac-sha1")->mac_len, 20u);
  EXPECT_FALSE(find_mac("hmac-sha2-512")->etm);
  EXPECT_TRUE(find_mac(names::kHmacSha512Etm)->etm);
  EXPECT_EQ(find_mac(names::kHmacSha512Etm)->key_len, 64u);
  EXPECT_EQ(find_kex("ecdh-sha2-nistp384")->hash, KexHash::Sha384);
  EXPECT_EQ(find_kex("diffie-hellman-group14-sha1")->hash, KexHash::Sha1);
  EXPECT_EQ(find_kex("diffie-hellman-group17-sha512")->group, 17);
  // "none" is negotiable by name only: nothing runs it.
  EXPECT_FALSE(find_kex("none")->runnable);
  for (const KexInfo& k : kex_registry())
    if (k.name != "none") {
      EXPECT_TRUE(k.runnable) << k.name;
    }
}

}  // namespace
}  // namespace kv::ssh
