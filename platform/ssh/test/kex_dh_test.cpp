/*
 * Checks the fixed-group Diffie-Hellman methods. dh_group_prime must give primes of the expected
 * size and outer digits for each supported group number. Each named method must complete an
 * exchange against a server side computed here with BigNum. Server values outside the allowed
 * range, or a reply without a prior client_init, must throw PacketError.
 */
#include "ssh/kex_dh.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kex_test_util.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/packet_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

// The Oakley/MODP primes all start with the same 64 bits of ones and digits of pi, and
// end in 64 bits of ones.
TEST(DhGroup, PrimesHaveTheRfcSizesAndShape) {
  struct G {
    int group, bits;
  };
  // Each supported group number with its prime's bit length; 5 is not among them and is refused
  // below.
  for (G g : {G{1, 1024}, G{14, 2048}, G{15, 3072}, G{16, 4096}, G{17, 6144}, G{18, 8192}}) {
    crypto::BigNum p = dh_group_prime(g.group);
    EXPECT_EQ(p.bits(), g.bits) << g.group;
    const std::string h = p.to_hex();
    // The expected strings are uppercase and the primes have their top bit set, so the first 32
    // hex digits are the top 128 bits.
    EXPECT_EQ(h.substr(0, 32), "FFFFFFFFFFFFFFFFC90FDAA22168C234") << g.group;
    EXPECT_EQ(h.substr(h.size() - 16), "FFFFFFFFFFFFFFFF") << g.group;
  }
  EXPECT_THROW(dh_group_prime(5), PacketError);
}

// One method per row: its name, the group whose prime it uses, and the digest for H.
struct Method {
  std::string_view name;
  int group;
  crypto::DigestAlgorithm hash;
};

// The server side here: y random, f = 2^y mod p, K = e^y mod p.
TEST(DhGroup, ExchangeAgreesWithServerSide) {
  const Method methods[] = {
      {"diffie-hellman-group1-sha1", 1, crypto::DigestAlgorithm::Sha1},
      {"diffie-hellman-group14-sha1", 14, crypto::DigestAlgorithm::Sha1},
      {"diffie-hellman-group14-sha256", 14, crypto::DigestAlgorithm::Sha256},
      {"diffie-hellman-group15-sha512", 15, crypto::DigestAlgorithm::Sha512},
      {"diffie-hellman-group16-sha512", 16, crypto::DigestAlgorithm::Sha512},
      {"diffie-hellman-group17-sha512", 17, crypto::DigestAlgorithm::Sha512},
      {"diffie-hellman-group18-sha512", 18, crypto::DigestAlgorithm::Sha512},
  };
  for (const Method& m : methods) {
    auto kex = make_key_exchange(m.name);
    auto init = kex->client_init();
    wire::Reader r(init);
    ASSERT_EQ(r.u8(), kMsgKexdhInit);
    // e is read back as an unsigned mpint, and the client's own value must pass the same
    // open-range check applied to f.
    auto e_bytes = r.mpint_unsigned();
    r.finish();
    crypto::BigNum p = dh_group_prime(m.group);
    crypto::BigNum e = crypto::BigNum::from_bytes(e_bytes);
    EXPECT_TRUE(dh_value_in_range(e, p));

    // Server side with generator 2: f = 2^y mod p, and K = e^y mod p equals f^x mod p computed by
    // the client from its own secret x, so the two must agree.
    crypto::BigNum y = crypto::BigNum::random_below(p);
    crypto::BigNum f = crypto::BigNum::mod_exp(crypto::BigNum::from_word(2), y, p);
    crypto::BigNum k = crypto::BigNum::mod_exp(e, y, p);
    wire::Writer value;
    value.mpint_unsigned(f.to_bytes());
    test::TestIds t;
    KexOutput out = kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids());
    wire::Writer kk;
    kk.mpint_unsigned(k.to_bytes());
    // shared_secret holds K already mpint-encoded, so k is encoded the same way before comparing.
    EXPECT_EQ(out.shared_secret, kk.bytes()) << m.name;
    wire::Writer fields;
    fields.mpint_unsigned(e_bytes).mpint_unsigned(f.to_bytes());
    EXPECT_EQ(out.exchange_hash, test::expected_hash(m.hash, t, fields.bytes(), out.shared_secret)) << m.name;
  }
}

// f must lie strictly between 1 and p-1.
TEST(DhGroup, ServerValueOutOfRangeIsRefused) {
  crypto::BigNum p = dh_group_prime(14);
  const crypto::BigNum one = crypto::BigNum::from_word(1);
  // 0, 1, p-1, p and p+1 each throw KexValue; a fresh exchange per value keeps one rejection from
  // affecting the next.
  for (const crypto::BigNum& f : {crypto::BigNum::from_word(0), one, p - one, p, p + one}) {
    auto kex = make_key_exchange("diffie-hellman-group14-sha256");
    kex->client_init();
    wire::Writer value;
    value.mpint_unsigned(f.to_bytes());
    test::TestIds t;
    try {
      kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids());
      ADD_FAILURE() << f.to_hex();
    } catch (const PacketError& e) {
      EXPECT_EQ(e.kind(), PacketError::Kind::KexValue);
    }
  }
  // The edges just inside are fine.
  for (const crypto::BigNum& f : {crypto::BigNum::from_word(2), p - crypto::BigNum::from_word(2)}) {
    auto kex = make_key_exchange("diffie-hellman-group14-sha256");
    kex->client_init();
    wire::Writer value;
    value.mpint_unsigned(f.to_bytes());
    test::TestIds t;
    EXPECT_NO_THROW(kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids()));
  }
}

// Without client_init there is no client secret, so the reply throws even though its f of 5 is in
// range.
TEST(DhGroup, ReplyBeforeInitIsRefused) {
  auto kex = make_key_exchange("diffie-hellman-group14-sha1");
  wire::Writer value;
  value.mpint_unsigned(std::vector<std::uint8_t>{5});
  test::TestIds t;
  EXPECT_THROW(kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids()), PacketError);
}

}  // namespace
}  // namespace kv::ssh::kex
