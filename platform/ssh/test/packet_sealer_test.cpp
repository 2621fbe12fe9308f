#include "ssh/packet_sealer.hpp"

#include <gtest/gtest.h>

#include "codec_test_util.hpp"
#include "crypto_test_util.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

// Before NEWKEYS the packet is readable: length, padding length, payload, padding; the
// whole packet is a multiple of 8 with 4 to 11 bytes of (random) padding.
TEST(PacketSealer, ClearPacketLayoutAndPadding) {
  PacketSealer s;
  std::vector<std::uint8_t> all_padding;
  for (std::size_t n = 0; n < 40; ++n) {
    std::vector<std::uint8_t> payload(n, 0x5A), out;
    EXPECT_EQ(s.seal(payload, out), n);
    ASSERT_GE(out.size(), 16u);
    const std::uint32_t len = wire::load_u32(out.data());
    const std::size_t pad = out[4];
    EXPECT_EQ(out.size(), 4 + len);
    EXPECT_EQ(out.size() % 8, 0u);
    EXPECT_GE(pad, 4u);
    EXPECT_LE(pad, 11u);
    EXPECT_EQ(len, 1 + n + pad);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 5, out.begin() + 5 + n), payload);
    all_padding.insert(all_padding.end(), out.begin() + 5 + static_cast<std::ptrdiff_t>(n), out.end());
  }
  EXPECT_NE(std::count(all_padding.begin(), all_padding.end(), 0), static_cast<long>(all_padding.size()));
  EXPECT_EQ(s.sequence(), 40u);
}

// With the length inside the encryption the padded unit includes it; with EtM or an AEAD
// cipher it does not. Either way the total is a block multiple (plus the tag).
TEST(PacketSealer, BlockAlignmentPerProtection) {
  struct P {
    std::string_view cipher, mac;
    std::size_t block, tag;
    bool outside;
  };
  const P cases[] = {
      {"aes128-ctr", "hmac-sha2-256", 16, 32, false}, {"aes256-cbc", names::kHmacSha1Etm, 16, 20, true},
      {names::kAes256Gcm, "none", 16, 16, true},      {names::kChacha20Poly1305, "hmac-sha2-512", 8, 16, true},
      {"none", "hmac-sha2-512", 8, 64, false},
  };
  for (const P& c : cases) {
    PacketSealer s;
    NewKeys keys = test::random_keys(c.cipher, c.mac);
    s.install({c.cipher, c.mac, "none"}, keys.client_to_server);
    for (std::size_t n = 0; n < 70; n += 3) {
      std::vector<std::uint8_t> payload(n, 1), out;
      s.seal(payload, out);
      const std::size_t body = out.size() - c.tag;
      EXPECT_EQ((c.outside ? body - 4 : body) % c.block, 0u) << c.cipher << " " << n;
      const std::size_t min_pad_total = 4 + 1 + n + 4;  // length, padding length, payload, 4 bytes padding
      EXPECT_GE(body, min_pad_total) << c.cipher;
      EXPECT_LT(body, min_pad_total + c.block) << c.cipher;
    }
  }
}

TEST(PacketSealer, OversizedPayloadIsRefused) {
  PacketSealer s;
  std::vector<std::uint8_t> payload(kMaxSealedPayload + 1), out;
  try {
    s.seal(payload, out);
    FAIL();
  } catch (const PacketError& e) {
    EXPECT_EQ(e.kind(), PacketError::Kind::PayloadTooLarge);
  }
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.sequence(), 0u);
}

// "zlib@openssh.com" waits for the authentication success, whichever comes first.
TEST(PacketSealer, DelayedCompressionStartsAfterAuthentication) {
  NewKeys keys = test::random_keys("aes128-ctr", "hmac-sha2-256");
  PacketSealer s;
  s.install({"aes128-ctr", "hmac-sha2-256", names::kZlibDelayed}, keys.client_to_server);
  EXPECT_FALSE(s.compressing());
  s.enable_delayed_compression();
  EXPECT_TRUE(s.compressing());
  // A later key exchange: compression restarts at once (already authenticated).
  s.install({"aes128-ctr", "hmac-sha2-256", names::kZlibDelayed}, keys.client_to_server);
  EXPECT_TRUE(s.compressing());
  s.install({"aes128-ctr", "hmac-sha2-256", "none"}, keys.client_to_server);
  EXPECT_FALSE(s.compressing());
  PacketSealer z;
  z.install({"aes128-ctr", "hmac-sha2-256", "zlib"}, keys.client_to_server);
  EXPECT_TRUE(z.compressing());
}

TEST(PacketSealer, UnknownNamesAreRefused) {
  NewKeys keys = test::random_keys("aes128-ctr", "hmac-sha2-256");
  PacketSealer s;
  EXPECT_THROW(s.install({"aes128-ctr", "hmac-md5", "none"}, keys.client_to_server), PacketError);
  EXPECT_THROW(s.install({"aes128-ctr", "hmac-sha2-256", "lz4"}, keys.client_to_server), PacketError);
  // Key material of the wrong size for the cipher.
  EXPECT_THROW(s.install({"aes256-ctr", "hmac-sha2-256", "none"}, keys.client_to_server), PacketError);
}

}  // namespace
}  // namespace kv::ssh
