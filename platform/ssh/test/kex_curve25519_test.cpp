/*
 * Checks the X25519 primitive and the curve25519-sha256 exchange built on it. Agreement is checked
 * against a published vector, and the shared secret's mpint encoding is checked. Degenerate or
 * wrongly sized peer values must be refused, and a full client round must match a server side
 * computed in the test. The exchange tests call client_init before server_reply, the order the
 * method needs.
 */
#include "ssh/kex_curve25519.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "kex_test_util.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

using test::hex;
using test::unhex;

// RFC 7748 section 6.1.
TEST(Curve25519, X25519Rfc7748Vector) {
  X25519 alice;
  alice.key = crypto::PKey::from_raw_private(crypto::RawKeyType::X25519,
                                             unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  auto shared = alice.agree(unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  EXPECT_EQ(hex(shared), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // RFC 8731: K is those bytes read as a big-endian number, as an mpint.
  EXPECT_EQ(hex(encode_mpint(shared)), "000000204a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // A leading byte with its top bit set gets a zero byte in front so the number stays positive:
  // 80ff becomes length 3, bytes 00 80 ff.
  EXPECT_EQ(hex(encode_mpint(unhex("80ff"))), "000000030080ff");
  // Leading zero bytes are dropped first: 0000017f keeps only 017f, length 2.
  EXPECT_EQ(hex(encode_mpint(unhex("0000017f"))), "00000002017f");
}

TEST(Curve25519, LowOrderAndMalformedValuesAreRefused) {
  X25519 x = X25519::generate();
  // Two 32-byte values the test name calls low order, then inputs one byte short and one byte
  // long. Each must throw a KexValue error, and reaching ADD_FAILURE means agree accepted the
  // value.
  for (auto bad :
       {std::vector<std::uint8_t>(32, 0), unhex("0100000000000000000000000000000000000000000000000000000000000000"),
        std::vector<std::uint8_t>(31, 9), std::vector<std::uint8_t>(33, 9)}) {
    try {
      x.agree(bad);
      ADD_FAILURE() << hex(bad);
    } catch (const PacketError& e) {
      EXPECT_EQ(e.kind(), PacketError::Kind::KexValue) << hex(bad);
    }
  }
}

// Against a server side made here with libcrypto: the same K, and H over string Q_C,
// string Q_S and mpint K. Both names run the same method.
TEST(Curve25519, ExchangeAgreesWithServerSide) {
  for (auto name : {std::string_view("curve25519-sha256"), names::kCurve25519Libssh}) {
    auto kex = make_key_exchange(name);
    EXPECT_EQ(kex->name(), name);
    EXPECT_FALSE(kex->group_exchange());
    auto init = kex->client_init();
    wire::Reader r(init);
    ASSERT_EQ(r.u8(), kMsgKexdhInit);
    // Q_C is read as an SSH string, and finish checks that nothing follows it, so the init message
    // is just the type byte and Q_C.
    auto q_c = r.bytes();
    r.finish();
    ASSERT_EQ(q_c.size(), 32u);

    X25519 server = X25519::generate();
    auto server_k = server.agree(q_c);
    wire::Writer value;
    value.string(server.public_key);
    test::TestIds t;
    // reply_payload builds the server reply around Q_S. The host key and signature in the output
    // are the helper's fake ones, passed through unchanged.
    KexOutput out = kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids());
    EXPECT_EQ(out.shared_secret, encode_mpint(server_k));
    EXPECT_EQ(out.host_key, test::fake_host_key());
    EXPECT_EQ(out.signature, test::fake_signature());
    wire::Writer fields;
    fields.string(q_c).string(server.public_key);
    EXPECT_EQ(out.exchange_hash,
              test::expected_hash(crypto::DigestAlgorithm::Sha256, t, fields.bytes(), out.shared_secret));
  }
}

TEST(Curve25519, ReplyWithAZeroPointFails) {
  auto kex = make_key_exchange("curve25519-sha256");
  kex->client_init();
  wire::Writer value;
  value.string(std::vector<std::uint8_t>(32, 0));
  test::TestIds t;
  EXPECT_THROW(kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids()), PacketError);
}

}  // namespace
}  // namespace kv::ssh::kex
