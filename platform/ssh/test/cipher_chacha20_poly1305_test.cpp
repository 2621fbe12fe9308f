/*
 * Tests the packet protection built by make_chacha20_poly1305_protection: poly1305 on its own, the
 * keystream layout seal produces, and a round trip between two instances sharing a 64-byte key. It
 * also checks that every altered byte, a wrong sequence number and a short key are refused. seal
 * encrypts the packet in place and writes a 16-byte tag. open_length decrypts the 4-byte length,
 * and open checks the tag and recovers the payload; the tests call them in that order.
 */
#include "ssh/cipher_chacha20_poly1305.hpp"

#include <gtest/gtest.h>

#include "crypto/hmac.hpp"
#include "crypto_test_util.hpp"

namespace kv::ssh {
namespace {

using test::hex;
using test::unhex;

// RFC 8439 appendix A.1: the ChaCha20 block function with an all-zero key.
//   #1 nonce 0, counter 0;  #2 nonce 0, counter 1;  #5 nonce 0..02, counter 0.
const char* kBlock0 =
    "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7"
    "da41597c5157488d7724e03fb8d84a376a43b8f41518a11cc387b669b2ee6586";
const char* kBlock1 =
    "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed"
    "29b721769ce64e43d57133b074d839d531ed1f28510afb45ace10a1f4b794d6f";
const char* kNonce2Block0 =
    "c2c64d378cd536374ae204b9ef933fcd1a8b2288b3dfa49672ab765b54ee27c7"
    "8a970e0e955c14f3a88e741b97c286f75f8fc299e8148362fa198a39531bed6d";

// Output has a's length and reads b[i] for each index of a, so b must be at least as long; here
// 64-byte blocks are cut down to 4- and 60-byte spans.
std::vector<std::uint8_t> xor_with(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::vector<std::uint8_t> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = a[i] ^ b[i];
  return out;
}

// RFC 8439 section 2.5.2: the Poly1305 under the tag.
TEST(Chacha20Poly1305, Poly1305Rfc8439Vector) {
  // A 32-byte key and a 34-byte message give a 16-byte tag.
  auto tag = crypto::poly1305(unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b"),
                              test::bytes_of("Cryptographic Forum Research Group"));
  EXPECT_EQ(hex(tag), "a8061dc1305136c6c22b8baf0c0127a9");
}

// With all-zero keys, the construction's keystreams are the RFC 8439 blocks: the length
// under K_1 at counter 0, the payload under K_2 from counter 1, the Poly1305 key from
// K_2's block 0; and the sequence number is the nonce (big-endian in the last 8 bytes).
TEST(Chacha20Poly1305, KeystreamLayoutFromRfc8439Vectors) {
  std::vector<std::uint8_t> key(64, 0);
  auto p = make_chacha20_poly1305_protection(key);
  // An 8-byte block size, a 16-byte tag, and a length that is handled apart from the payload,
  // which is what open_length exists for.
  EXPECT_EQ(p->block_size(), 8u);
  EXPECT_EQ(p->tag_size(), 16u);
  EXPECT_TRUE(p->length_outside());

  // A 4-byte big-endian length of 60 followed by bytes 0..59: 64 bytes in all, with a body short
  // enough to fit one 64-byte keystream block.
  std::vector<std::uint8_t> packet = {0, 0, 0, 60};
  for (int i = 0; i < 60; ++i) packet.push_back(static_cast<std::uint8_t>(i));
  const auto plain = packet;
  std::vector<std::uint8_t> tag(16);
  p->seal(0, packet, tag);

  const auto b0 = unhex(kBlock0), b1 = unhex(kBlock1);
  // The length bytes are expected under the counter-0 block and the body under the counter-1
  // block, so the two parts use different keystream.
  std::vector<std::uint8_t> expected = xor_with(std::span(plain).first(4), b0);
  auto body = xor_with(std::span(plain).subspan(4), b1);
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(hex(packet), hex(expected));
  // The tag covers the whole encrypted packet, length included, keyed with the first 32 bytes of
  // the counter-0 block.
  EXPECT_EQ(hex(tag), hex(crypto::poly1305(std::span(b0).first(32), packet)));

  // Sequence number 2.
  auto again = plain;
  // `again` is a fresh copy of the plaintext; sequence number 2 changes both the length keystream
  // and the Poly1305 key to kNonce2Block0.
  p->seal(2, again, tag);
  const auto n2 = unhex(kNonce2Block0);
  EXPECT_EQ(hex(std::span(again).first(4)), hex(xor_with(std::span(plain).first(4), n2)));
  EXPECT_EQ(hex(tag), hex(crypto::poly1305(std::span(n2).first(32), again)));
}

TEST(Chacha20Poly1305, TwoKeysAreDistinctAndRoundTrip) {
  std::vector<std::uint8_t> key(64);
  // Bytes 0..63, so the two 32-byte halves differ and swapping them changes the keys.
  for (int i = 0; i < 64; ++i) key[i] = static_cast<std::uint8_t>(i);
  auto sealer = make_chacha20_poly1305_protection(key);
  auto opener = make_chacha20_poly1305_protection(key);
  std::vector<std::uint8_t> packet = {0, 0, 0, 24};
  packet.resize(28, 0xAB);
  const auto plain = packet;
  std::vector<std::uint8_t> tag(16);
  // The same sequence number, 77, must be given to every open call below.
  sealer->seal(77, packet, tag);
  // K_1 (length) is the second half: with halves swapped the length decrypts differently.
  std::vector<std::uint8_t> swapped(key.begin() + 32, key.end());
  swapped.insert(swapped.end(), key.begin(), key.begin() + 32);
  auto wrong = make_chacha20_poly1305_protection(swapped);
  auto copy = packet;
  // Works on a copy so the wrong instance leaves `packet` untouched for the real opener.
  EXPECT_NE(wrong->open_length(77, copy), 24u);

  // open_length first, then open, as a receiver would; the payload check starts at offset 4 and
  // leaves the length bytes out.
  EXPECT_EQ(opener->open_length(77, packet), 24u);
  EXPECT_TRUE(opener->open(77, packet, tag));
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin() + 4, packet.end()),
            std::vector<std::uint8_t>(plain.begin() + 4, plain.end()));
}

TEST(Chacha20Poly1305, FailsOnTamperingOrWrongSequence) {
  std::vector<std::uint8_t> key(64, 9);
  std::vector<std::uint8_t> clean = {0, 0, 0, 16};
  clean.resize(20, 0x11);
  std::vector<std::uint8_t> tag(16);
  make_chacha20_poly1305_protection(key)->seal(5, clean, tag);
  // 20 packet bytes plus 16 tag bytes: 36 cases, each flipping bit 0x20 of one byte.
  for (std::size_t i = 0; i < clean.size() + tag.size(); ++i) {
    auto packet = clean;
    auto t = tag;
    if (i < packet.size())
      packet[i] ^= 0x20;
    else
      t[i - packet.size()] ^= 0x20;
    // A new instance for each case, so nothing carries over from an earlier open.
    EXPECT_FALSE(make_chacha20_poly1305_protection(key)->open(5, packet, t)) << i;
  }
  auto packet = clean;
  // Untouched bytes, but sequence 6 instead of 5 gives a different nonce, so the tag fails.
  EXPECT_FALSE(make_chacha20_poly1305_protection(key)->open(6, packet, tag));
  // Only 32 bytes, half of the 64 the construction takes, must throw.
  EXPECT_THROW(make_chacha20_poly1305_protection(std::span(key).first(32)), std::exception);
}

}  // namespace
}  // namespace kv::ssh
