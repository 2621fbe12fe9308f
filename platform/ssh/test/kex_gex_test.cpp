/*
 * Checks diffie-hellman-group-exchange with SHA-1 and SHA-256. The request must carry the min,
 * preferred and max sizes. The server's group is checked for size, shape and message form before
 * use. A full exchange must agree with a server side computed here. Calls come in order:
 * gex_request, gex_group, client_init, then server_reply with message 33; client_init before a
 * group throws.
 */
#include "ssh/kex_gex.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kex_test_util.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/kex_dh.hpp"
#include "ssh/packet_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

// Builds a GEX_GROUP message: type byte, then p and g as unsigned mpints.
std::vector<std::uint8_t> group_payload(const crypto::BigNum& p, const crypto::BigNum& g) {
  wire::Writer w;
  w.u8(kMsgKexGexGroup).mpint_unsigned(p.to_bytes()).mpint_unsigned(g.to_bytes());
  return w.take();
}

// Runs gex_group on a fresh exchange with the given sizes and returns the kind of PacketError it
// throws; if nothing is thrown, the test failure is recorded before returning.
PacketError::Kind group_failure(std::span<const std::uint8_t> payload, GexSizes sizes = {}) {
  auto kex = make_key_exchange("diffie-hellman-group-exchange-sha256", sizes);
  try {
    kex->gex_group(payload);
  } catch (const PacketError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "group accepted";
  return PacketError::Kind::Crypto;
}

TEST(GroupExchange, RequestCarriesTheConfiguredSizes) {
  auto kex = make_key_exchange("diffie-hellman-group-exchange-sha1");
  EXPECT_TRUE(kex->group_exchange());
  EXPECT_EQ(kex->reply_message(), kMsgKexGexReply);
  EXPECT_EQ(test::hex(kex->gex_request()),
            "22"
            "00000c00"
            "00002000"
            "00002000");  // 34, 3072, 8192, 8192
  // Custom sizes keep the same order: 2048, 4096 and 6144 are 0x800, 0x1000 and 0x1800.
  auto custom = make_key_exchange("diffie-hellman-group-exchange-sha256", GexSizes{2048, 4096, 6144});
  EXPECT_EQ(test::hex(custom->gex_request()),
            "22"
            "00000800"
            "00001000"
            "00001800");
  // Nothing to send before the group has come.
  EXPECT_THROW(custom->client_init(), PacketError);
}

TEST(GroupExchange, GroupIsValidated) {
  const crypto::BigNum two = crypto::BigNum::from_word(2), one = crypto::BigNum::from_word(1);
  crypto::BigNum p2048 = dh_group_prime(14), p4096 = dh_group_prime(16), p8192 = dh_group_prime(18);
  // Too small for min 3072; too large for max 6144.
  EXPECT_EQ(group_failure(group_payload(p2048, two)), PacketError::Kind::GroupSize);
  EXPECT_EQ(group_failure(group_payload(p8192, two), GexSizes{3072, 4096, 6144}), PacketError::Kind::GroupSize);
  // An even "prime", a generator of 1, p-1 or beyond p.
  EXPECT_EQ(group_failure(group_payload(p4096 + one, two)), PacketError::Kind::KexValue);
  EXPECT_EQ(group_failure(group_payload(p4096, one)), PacketError::Kind::KexValue);
  EXPECT_EQ(group_failure(group_payload(p4096, p4096 - one)), PacketError::Kind::KexValue);
  EXPECT_EQ(group_failure(group_payload(p4096, p4096 + two)), PacketError::Kind::KexValue);
  // Malformed messages.
  auto good = group_payload(p4096, two);
  auto trailing = good;
  trailing.push_back(0);
  EXPECT_EQ(group_failure(trailing), PacketError::Kind::KexMessage);
  // what() names the reader error and how many bytes were left over; the expected text must match
  // exactly.
  try {
    make_key_exchange("diffie-hellman-group-exchange-sha256")->gex_group(trailing);
  } catch (const PacketError& e) {
    EXPECT_STREQ(e.what(), "KexMessage(\"group: TrailingData { remaining: 1 }\")");
  }
  // Cut by one byte, the g mpint is incomplete.
  EXPECT_EQ(group_failure(std::span(good).first(good.size() - 1)), PacketError::Kind::KexMessage);
  auto wrong = good;
  // Type 30 in place of the group message type.
  wrong[0] = 30;
  EXPECT_EQ(group_failure(wrong), PacketError::Kind::KexMessage);
}

// H covers min, n, max, p, g, e, f in that order.
TEST(GroupExchange, ExchangeAgreesWithServerSide) {
  struct M {
    std::string_view name;
    crypto::DigestAlgorithm hash;
  };
  for (M m : {M{"diffie-hellman-group-exchange-sha1", crypto::DigestAlgorithm::Sha1},
              M{"diffie-hellman-group-exchange-sha256", crypto::DigestAlgorithm::Sha256}}) {
    auto kex = make_key_exchange(m.name);
    // Group 15's 3072-bit prime fits the default range of 3072 to 8192, and g = 5 lies strictly
    // between 1 and p-1.
    crypto::BigNum p = dh_group_prime(15), g = crypto::BigNum::from_word(5);
    kex->gex_group(group_payload(p, g));
    auto init = kex->client_init();
    wire::Reader r(init);
    ASSERT_EQ(r.u8(), kMsgKexGexInit);
    auto e_bytes = r.mpint_unsigned();
    r.finish();
    crypto::BigNum e = crypto::BigNum::from_bytes(e_bytes);
    // A check of mod_exp itself: any g to the power 0 is 1.
    EXPECT_EQ(crypto::BigNum::mod_exp(g, crypto::BigNum::from_word(0), p), crypto::BigNum::from_word(1));
    crypto::BigNum y = crypto::BigNum::random_below(p);
    crypto::BigNum f = crypto::BigNum::mod_exp(g, y, p);
    crypto::BigNum k = crypto::BigNum::mod_exp(e, y, p);
    wire::Writer value;
    value.mpint_unsigned(f.to_bytes());
    test::TestIds t;
    // The reply is message 33; 31 is refused.
    EXPECT_THROW(make_key_exchange(m.name)->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids()),
                 PacketError);
    KexOutput out = kex->server_reply(test::reply_payload(kMsgKexGexReply, value.bytes()), t.ids());
    wire::Writer kk;
    kk.mpint_unsigned(k.to_bytes());
    EXPECT_EQ(out.shared_secret, kk.bytes());
    wire::Writer fields;
    // The sizes in H are those sent in the request, here the defaults 3072, 8192, 8192.
    fields.u32(3072).u32(8192).u32(8192);
    fields.mpint_unsigned(p.to_bytes())
        .mpint_unsigned(g.to_bytes())
        .mpint_unsigned(e_bytes)
        .mpint_unsigned(f.to_bytes());
    EXPECT_EQ(out.exchange_hash, test::expected_hash(m.hash, t, fields.bytes(), out.shared_secret)) << m.name;
  }
}

}  // namespace
}  // namespace kv::ssh::kex
