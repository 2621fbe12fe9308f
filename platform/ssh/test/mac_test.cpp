/*
 * Tests the SSH packet MAC against HMAC test vectors. Mac tags the 32-bit sequence number followed
 * by the packet. Reading the vector data's first four bytes as the sequence number therefore
 * reproduces the plain HMAC of the whole data. The test also checks that verify rejects a changed
 * sequence number, a flipped tag bit and a short tag, and that None gives an empty tag.
 */
#include "ssh/mac.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

using test::bytes_of;
using test::hex;
using test::unhex;

// RFC 2202 / RFC 4231 test cases 1 and 2: the MAC input is the sequence number followed
// by the packet, so the vectors' first four data bytes play the sequence number.
TEST(Mac, HmacVectorsWithTheSequenceNumberPrefix) {
  struct V {
    MacKind kind;
    std::string key;
    std::string data;
    std::string_view expected;
  };
  const std::string k1(20, '\x0b');
  const V vectors[] = {
      {MacKind::HmacSha1, k1, "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {MacKind::HmacSha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {MacKind::HmacSha256, k1, "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {MacKind::HmacSha256, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {MacKind::HmacSha512, k1, "Hi There",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb6"
       "1f1702e696c203a126854"},
      {MacKind::HmacSha512, "Jefe", "what do ya want for nothing?",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4"
       "a6b4b636e070a38bce737"},
  };
  for (const V& v : vectors) {
    Mac mac(v.kind, bytes_of(v.key));
    auto data = bytes_of(v.data);
    // For "Hi There", the bytes 'H', 'i', ' ', 'T' become the sequence number and "here" is the
    // packet; the order of Mac's input puts them back together.
    const std::uint32_t seq = wire::load_u32(data.data());
    std::span<const std::uint8_t> rest(data.data() + 4, data.size() - 4);
    std::vector<std::uint8_t> out(mac.size());
    mac.compute(seq, rest, out);
    EXPECT_EQ(hex(out), v.expected);
    // The same object again (its state is reset per packet).
    mac.compute(seq, rest, out);
    EXPECT_EQ(hex(out), v.expected);
    EXPECT_TRUE(mac.verify(seq, rest, unhex(v.expected)));
    EXPECT_FALSE(mac.verify(seq + 1, rest, unhex(v.expected)));
    auto bad = unhex(v.expected);
    // Flips the top bit of the last tag byte.
    bad.back() ^= 0x80;
    EXPECT_FALSE(mac.verify(seq, rest, bad));
    // A tag one byte short fails even though it is a prefix of the correct tag.
    EXPECT_FALSE(mac.verify(seq, rest, std::span<const std::uint8_t>(unhex(v.expected)).first(mac.size() - 1)));
  }
}

TEST(Mac, NoneHasNoTag) {
  Mac none(MacKind::None, {});
  EXPECT_EQ(none.size(), 0u);
  // With no tag expected, an empty tag verifies for any sequence number and data.
  EXPECT_TRUE(none.verify(7, bytes_of("x"), {}));
}

}  // namespace
}  // namespace kv::ssh
