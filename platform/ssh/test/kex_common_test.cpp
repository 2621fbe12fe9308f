/*
 * Tests parse_server_reply on key-exchange reply payloads built by a test helper for message
 * number 31: host key, server value and signature, with the value read as an mpint or as a plain
 * string. Every malformed input must fail with PacketError of kind KexMessage, and the failure
 * text must name the cause.
 */
#include "ssh/kex_common.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kex_test_util.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh::kex {
namespace {

using test::unhex;

// Returns the kind of the parse error; an accepted payload is reported as a test failure and
// returns Crypto, so the caller's KexMessage comparison fails too.
PacketError::Kind failure(std::span<const std::uint8_t> payload, ValueEncoding enc) {
  try {
    parse_server_reply(payload, 31, enc);
  } catch (const PacketError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "accepted " << test::hex(payload);
  return PacketError::Kind::Crypto;
}

TEST(KexCommon, ParsesTheThreeFields) {
  // 0x c0 has its high bit set, so the mpint needs a leading 00 sign byte: three bytes, 00 c0 ff.
  const auto value = unhex("0000000300c0ff");
  auto payload = test::reply_payload(31, value);
  ServerReply r = parse_server_reply(payload, 31, ValueEncoding::Mpint);
  EXPECT_EQ(std::vector<std::uint8_t>(r.host_key.begin(), r.host_key.end()), test::fake_host_key());
  EXPECT_EQ(test::hex(r.value), "c0ff");  // the magnitude, without the sign byte
  EXPECT_EQ(std::vector<std::uint8_t>(r.signature.begin(), r.signature.end()), test::fake_signature());
  ServerReply s = parse_server_reply(payload, 31, ValueEncoding::String);
  // As a string, the sign byte stays part of the value.
  EXPECT_EQ(test::hex(s.value), "00c0ff");
}

TEST(KexCommon, MalformedRepliesAreRefused) {
  auto good = test::reply_payload(31, unhex("00000001 05"));
  // Every truncation, a trailing byte, another message number.
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(failure(std::span(good).first(n), ValueEncoding::Mpint), PacketError::Kind::KexMessage) << n;
  auto longer = good;
  longer.push_back(0);
  EXPECT_EQ(failure(longer, ValueEncoding::Mpint), PacketError::Kind::KexMessage);
  auto other = good;
  // 33 differs from the 31 the parser is told to expect.
  other[0] = 33;
  EXPECT_EQ(failure(other, ValueEncoding::Mpint), PacketError::Kind::KexMessage);
  // Negative and non-canonical mpints; a length running past the end.
  EXPECT_EQ(failure(test::reply_payload(31, unhex("0000000180")), ValueEncoding::Mpint), PacketError::Kind::KexMessage);
  EXPECT_EQ(failure(test::reply_payload(31, unhex("000000020001")), ValueEncoding::Mpint),
            PacketError::Kind::KexMessage);
  // A length of ffffffff runs far past the one byte that follows.
  EXPECT_EQ(failure(test::reply_payload(31, unhex("ffffffff01")), ValueEncoding::String),
            PacketError::Kind::KexMessage);
}

TEST(KexCommon, FailureTextsNameWhatWasWrong) {
  const auto text = [](std::span<const std::uint8_t> payload) -> std::string {
    try {
      parse_server_reply(payload, 31, ValueEncoding::Mpint);
    } catch (const PacketError& e) {
      return e.what();
    }
    return "accepted";
  };
  auto good = test::reply_payload(31, unhex("00000001 05"));
  auto longer = good;
  longer.push_back(0);
  // Cut to 3 bytes, the payload fails at its first length; one extra byte is reported with how
  // many remained.
  EXPECT_EQ(text(std::span(good).first(3)), "KexMessage(\"reply: Length\")");
  EXPECT_EQ(text(longer), "KexMessage(\"reply: TrailingData { remaining: 1 }\")");
  EXPECT_EQ(text(test::reply_payload(31, unhex("000000020001"))), "KexMessage(\"reply: MpintEncoding\")");
}

}  // namespace
}  // namespace kv::ssh::kex
