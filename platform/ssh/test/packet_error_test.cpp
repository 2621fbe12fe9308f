/*
 * Checks how PacketError renders as debug text: the kind's name, a number in parentheses, or text
 * in quotes. It also checks that crypto() reads libcrypto's pending error queue into its text,
 * prefixed by the given context, and leaves the queue empty.
 */
#include "ssh/packet_error.hpp"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>

namespace kv::ssh {
namespace {

TEST(PacketError, Renderings) {
  EXPECT_EQ(PacketError::packet_auth().debug(), "PacketAuth");
  EXPECT_EQ(PacketError::packet_length(40000).debug(), "PacketLength(40000)");
  EXPECT_EQ(PacketError::padding_length(3).debug(), "PaddingLength(3)");
  EXPECT_EQ(PacketError::payload_too_large(300000).debug(), "PayloadTooLarge(300000)");
  EXPECT_EQ(PacketError::decompressed_too_large().debug(), "DecompressedTooLarge");
  EXPECT_EQ(PacketError::kex_value("f out of range").debug(), "KexValue(\"f out of range\")");
  EXPECT_EQ(PacketError::group_size(1024).debug(), "GroupSize(1024)");
  EXPECT_EQ(PacketError::unsupported("none").debug(), "UnsupportedAlgorithm(\"none\")");
  // what() uses the same rendering, with an embedded quote escaped by a backslash.
  EXPECT_STREQ(PacketError::kex_message("a\"b").what(), "KexMessage(\"a\\\"b\")");
}

TEST(PacketError, CryptoTakesAndClearsTheLibcryptoQueue) {
  // The failed lookups leave entries on libcrypto's error queue for crypto() to read.
  EXPECT_EQ(EVP_get_digestbyname("no-such-digest"), nullptr);
  EXPECT_EQ(EVP_CIPHER_fetch(nullptr, "no-such-cipher", nullptr), nullptr);
  PacketError e = PacketError::crypto("fetch");
  EXPECT_EQ(e.kind(), PacketError::Kind::Crypto);
  // rfind at position 0 returns 0 only when the text starts with "fetch: ".
  EXPECT_EQ(e.text().rfind("fetch: ", 0), 0u) << e.text();
  // An empty queue shows crypto() consumed every entry, so later checks do not see these stale
  // errors.
  EXPECT_EQ(ERR_peek_error(), 0u);
}

}  // namespace
}  // namespace kv::ssh
