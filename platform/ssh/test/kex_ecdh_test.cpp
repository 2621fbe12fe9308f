/*
 * Checks the NIST-curve ECDH methods on P-256, P-384 and P-521, each hashing with the digest
 * paired with its curve. Each must complete an exchange against a server key generated here. Each
 * must refuse malformed or foreign server points with a KexValue error. client_point runs
 * client_init and pulls Q_C out of the init message for both tests.
 */
#include "ssh/kex_ecdh.hpp"

#include <gtest/gtest.h>

#include "crypto/pkey.hpp"
#include "crypto_test_util.hpp"
#include "kex_test_util.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/packet_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

struct CurveCase {
  std::string_view name;
  crypto::Curve curve;
  crypto::DigestAlgorithm hash;
};
const CurveCase kCurves[] = {
    {"ecdh-sha2-nistp256", crypto::Curve::P256, crypto::DigestAlgorithm::Sha256},
    {"ecdh-sha2-nistp384", crypto::Curve::P384, crypto::DigestAlgorithm::Sha384},
    {"ecdh-sha2-nistp521", crypto::Curve::P521, crypto::DigestAlgorithm::Sha512},
};

// Uses EXPECT rather than ASSERT because a fatal gtest assertion can only return from a void
// function.
std::vector<std::uint8_t> client_point(KeyExchange& kex) {
  auto init = kex.client_init();
  wire::Reader r(init);
  EXPECT_EQ(r.u8(), kMsgKexdhInit);
  auto q = r.bytes();
  r.finish();
  return {q.begin(), q.end()};
}

TEST(Ecdh, ExchangeAgreesWithServerSide) {
  for (const CurveCase& c : kCurves) {
    auto kex = make_key_exchange(c.name);
    auto q_c = client_point(*kex);
    // Q_C is an uncompressed point: a 0x04 prefix and two coordinates of the field's byte size, so
    // 65 bytes when that size is 32.
    ASSERT_EQ(q_c.size(), 1 + 2 * crypto::curve_field_bytes(c.curve));
    EXPECT_EQ(q_c[0], 0x04);

    crypto::PKey server = crypto::PKey::generate_ec(c.curve);
    auto q_s = server.ec_public_point();
    // The server's shared value is the x coordinate from ECDH with Q_C; the client must derive the
    // same bytes and send them through encode_mpint.
    auto x = server.derive(crypto::PKey::ec_from_point(c.curve, q_c));
    wire::Writer value;
    value.string(q_s);
    test::TestIds t;
    KexOutput out = kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids());
    EXPECT_EQ(out.shared_secret, encode_mpint(x)) << c.name;
    wire::Writer fields;
    fields.string(q_c).string(q_s);
    EXPECT_EQ(out.exchange_hash, test::expected_hash(c.hash, t, fields.bytes(), out.shared_secret)) << c.name;
  }
}

// The server's point must be an uncompressed point of this curve, on the curve.
TEST(Ecdh, InvalidServerPointsAreRefused) {
  for (const CurveCase& c : kCurves) {
    auto good = crypto::PKey::generate_ec(c.curve).ec_public_point();
    // Each bad value breaks one property. They are: the last byte's low bit flipped, only the x
    // coordinate behind prefix 0x02, and prefix 0x05. Then come a point of another curve (of
    // different length), a lone 0x00, zero coordinates and an empty string.
    auto off_curve = good;
    off_curve.back() ^= 1;
    // Signed so it can be added to an iterator.
    const long field = static_cast<long>(crypto::curve_field_bytes(c.curve));
    auto compressed = std::vector<std::uint8_t>(good.begin(), good.begin() + 1 + field);
    compressed[0] = 0x02;
    auto wrong_prefix = good;
    wrong_prefix[0] = 0x05;
    auto other_curve =
        crypto::PKey::generate_ec(c.curve == crypto::Curve::P256 ? crypto::Curve::P384 : crypto::Curve::P256)
            .ec_public_point();
    std::vector<std::uint8_t> zeros(good.size(), 0);
    zeros[0] = 0x04;
    for (const auto& bad : {off_curve, compressed, wrong_prefix, other_curve, std::vector<std::uint8_t>{0x00}, zeros,
                            std::vector<std::uint8_t>{}}) {
      auto kex = make_key_exchange(c.name);
      client_point(*kex);
      wire::Writer value;
      value.string(bad);
      test::TestIds t;
      try {
        kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids());
        ADD_FAILURE() << c.name << " accepted " << test::hex(bad);
      } catch (const PacketError& e) {
        EXPECT_EQ(e.kind(), PacketError::Kind::KexValue) << c.name << " " << test::hex(bad);
      }
    }
  }
}

}  // namespace
}  // namespace kv::ssh::kex
