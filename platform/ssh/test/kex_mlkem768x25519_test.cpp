/*
 * Tests the hybrid ML-KEM-768 plus X25519 key exchange from the client side. The client's value is
 * taken out of its KEXDH_INIT message. A server reply is then built in one of two ways: by an
 * external Node script, or here from the ML-KEM encapsulate and X25519 primitives. The reply goes
 * through server_reply, and check_output compares the shared secret and exchange hash with values
 * computed apart from the code under test. The second test also feeds replies of the wrong length
 * and one with an all-zero X25519 half, and expects PacketError.
 */
#include "ssh/kex_mlkem768x25519.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "crypto/mlkem768.hpp"
#include "crypto_test_util.hpp"
#include "kex_test_util.hpp"
#include "ssh/kex_common.hpp"
#include "ssh/kex_curve25519.hpp"
#include "ssh/packet_error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::kex {
namespace {

// Parses client_init's message as one type byte, which must be KEXDH_INIT, then a length-prefixed
// string. finish() makes any trailing bytes fail, so the returned bytes are exactly that string's
// contents.
std::vector<std::uint8_t> client_init_value(KeyExchange& kex) {
  auto init = kex.client_init();
  wire::Reader r(init);
  EXPECT_EQ(r.u8(), kMsgKexdhInit);
  auto v = r.bytes();
  r.finish();
  return {v.begin(), v.end()};
}

void check_output(const KexOutput& out, const test::TestIds& t, std::span<const std::uint8_t> c_init,
                  std::span<const std::uint8_t> s_reply, std::span<const std::uint8_t> k) {
  // K is a string of the 32-byte hash, never an mpint (no sign byte, no stripping).
  EXPECT_EQ(out.shared_secret, encode_string(k));
  // The hybrid method's hash fields are the client value then the server value, each as a string;
  // expected_hash adds the ids and host key before them and K after them.
  wire::Writer fields;
  fields.string(c_init).string(s_reply);
  EXPECT_EQ(out.exchange_hash,
            test::expected_hash(crypto::DigestAlgorithm::Sha256, t, fields.bytes(), out.shared_secret));
}

// The server side done by the noble ML-KEM-768 oracle and Node's X25519 (a separate
// implementation of both halves and of the combiner).
TEST(Mlkem768X25519, AgreesWithNobleServerSide) {
  if (!test::have_node()) GTEST_SKIP() << "node is not installed";
  for (int round = 0; round < 4; ++round) {
    auto kex = make_key_exchange("mlkem768x25519-sha256");
    auto c_init = client_init_value(*kex);
    // The client value is the 1184-byte ML-KEM-768 encapsulation key followed by the 32-byte
    // X25519 public key, so the first 1184 bytes are checked on their own.
    ASSERT_EQ(c_init.size(), 1184u + 32u);
    EXPECT_TRUE(crypto::mlkem768::encapsulation_key_valid(std::span(c_init).first(1184)));
    // mkstemp replaces the trailing XXXXXX with a unique name and creates the file; the descriptor
    // is closed and the path reopened as a stream to write the hex value the script reads.
    char path[] = "/tmp/kv-hybrid-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << test::hex(c_init);
    std::string out_text;
    bool ok = test::run_command(
        std::string("node ") + KV_SOURCE_DIR + "/platform/ssh/test/kex_mlkem768x25519_oracle.mjs " + path, out_text);
    // Removed before the assertion, because a failing ASSERT returns at once and would leave the
    // file behind.
    std::remove(path);
    ASSERT_TRUE(ok) << out_text;
    std::istringstream in(out_text);
    std::string s_reply_hex, k_hex;
    // The script prints two whitespace-separated hex tokens: the server's reply value, then the
    // expected K.
    ASSERT_TRUE(in >> s_reply_hex >> k_hex);
    auto s_reply = test::unhex(s_reply_hex);
    // A 1088-byte ML-KEM ciphertext followed by the 32-byte X25519 server public key.
    ASSERT_EQ(s_reply.size(), 1088u + 32u);
    wire::Writer value;
    value.string(s_reply);
    test::TestIds t;
    KexOutput out = kex->server_reply(test::reply_payload(kMsgKexdhReply, value.bytes()), t.ids());
    check_output(out, t, c_init, s_reply, test::unhex(k_hex));
  }
}

// The same with a server side made here from our own parts, and with the checks on the
// reply: exact length, and the X25519 half not a low-order point.
TEST(Mlkem768X25519, ReplyChecks) {
  auto kex = make_key_exchange("mlkem768x25519-sha256");
  auto c_init = client_init_value(*kex);
  auto enc = crypto::mlkem768::encapsulate(std::span(c_init).first(1184));
  X25519 server = X25519::generate();
  // The local server agrees with the client's X25519 half, then K is SHA-256 of the ML-KEM secret
  // followed by the X25519 secret.
  auto classic = server.agree(std::span(c_init).subspan(1184));
  std::vector<std::uint8_t> s_reply = enc.ciphertext;
  s_reply.insert(s_reply.end(), server.public_key.begin(), server.public_key.end());
  crypto::Digest d(crypto::DigestAlgorithm::Sha256);
  d.update(enc.shared_secret).update(classic);
  auto k = d.finish();

  test::TestIds t;
  // One byte short, one byte long, only an X25519-sized value, and empty; resize pads with zeros
  // when it grows.
  for (std::size_t len : {s_reply.size() - 1, s_reply.size() + 1, std::size_t{32}, std::size_t{0}}) {
    auto bad = s_reply;
    bad.resize(len, 0);
    wire::Writer value;
    value.string(bad);
    try {
      // The comma expression runs client_init on a fresh exchange and drops it; the server_reply
      // on kex must throw KexValue, and reaching ADD_FAILURE means nothing threw. 31 is the
      // KEXDH_REPLY message number.
      make_key_exchange("mlkem768x25519-sha256")->client_init(),
          kex->server_reply(test::reply_payload(31, value.bytes()), t.ids());
      ADD_FAILURE() << len;
    } catch (const PacketError& e) {
      EXPECT_EQ(e.kind(), PacketError::Kind::KexValue) << len;
    }
  }
  auto zero_point = s_reply;
  // The length stays right and only the X25519 half changes, so this rejection comes from the
  // point check, not the length check.
  std::fill(zero_point.end() - 32, zero_point.end(), 0);
  wire::Writer zv;
  zv.string(zero_point);
  EXPECT_THROW(kex->server_reply(test::reply_payload(31, zv.bytes()), t.ids()), PacketError);

  wire::Writer value;
  value.string(s_reply);
  // After the rejected replies, kex still accepts the well-formed one and yields the K computed
  // above.
  KexOutput out = kex->server_reply(test::reply_payload(31, value.bytes()), t.ids());
  check_output(out, t, c_init, s_reply, k);
}

}  // namespace
}  // namespace kv::ssh::kex
