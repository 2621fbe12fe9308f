/*
 * Checks the version 3 attribute block, both encoding and decoding. encoded() builds a packet and
 * drops the first five bytes of it, which leaves only the attribute block. The tests cover which
 * fields are written, a round trip that skips an extended pair, fields that share a flag, and
 * refused input with its exact error text.
 */
#include "sftp/attributes.hpp"

#include <gtest/gtest.h>

#include "sftp/error.hpp"
#include "sftp/packet.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::sftp {
namespace {

std::vector<std::uint8_t> encoded(const FileAttributes& a) {
  wire::Writer w = start_packet(0);
  encode_attributes(w, a);
  auto p = finish_packet(w);
  return {p.begin() + 5, p.end()};
}

TEST(SftpAttributes, EncodesOnlyAnnouncedFields) {
  EXPECT_EQ(encoded({}), (std::vector<std::uint8_t>{0, 0, 0, 0}));

  FileAttributes uid_only;
  uid_only.uid = 5;
  uid_only.user = "ignored";
  // Only the uid is set, yet the gid is encoded too, as 0, because one version 3 flag covers both;
  // the user name has no place in the block.
  EXPECT_EQ(encoded(uid_only), (std::vector<std::uint8_t>{0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 0}));

  FileAttributes all;
  all.size = 0x100000001ULL;
  all.uid = 1;
  all.gid = 2;
  all.permissions = 0644;
  all.mtime = 9;
  EXPECT_EQ(encoded(all), (std::vector<std::uint8_t>{0, 0, 0, 0xf, 0, 0, 0,    1,    0, 0, 0, 1, 0, 0, 0, 1,
                                                     0, 0, 0, 2,   0, 0, 0x01, 0xa4, 0, 0, 0, 0, 0, 0, 0, 9}));
}

TEST(SftpAttributes, DecodesAndSkipsExtendedPairs) {
  FileAttributes a;
  a.size = 1234;
  a.permissions = 0100644;
  auto bytes = encoded(a);
  // Setting the top byte of the flags word announces extended pairs. The single byte after the
  // pair must stay unread, hence remaining() of 1.
  bytes[0] = 0x80;  // extended attributes follow: one pair
  for (int b : std::initializer_list<int>{0, 0, 0, 1, 0, 0, 0, 1, 'k', 0, 0, 0, 1, 'v', 0xEE})
    bytes.push_back(static_cast<std::uint8_t>(b));
  wire::Reader r(bytes);
  EXPECT_EQ(decode_attributes(r), a);
  // The extended pair itself does not appear in the decoded value; it compares equal to the
  // attributes encoded above.
  EXPECT_EQ(r.remaining(), 1u);

  // The UIDGID and ACMODTIME flags bring both of their fields.
  const std::vector<std::uint8_t> times{0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0, 4};
  wire::Reader t(times);
  const auto decoded = decode_attributes(t);
  EXPECT_EQ(decoded.atime, 3u);
  EXPECT_EQ(decoded.mtime, 4u);
  EXPECT_FALSE(decoded.size);
  EXPECT_FALSE(decoded.user);

  // A block that ends early, and a huge extended count, are refused.
  const std::vector<std::uint8_t> cut{0, 0, 0, 1, 0, 0};
  wire::Reader c(cut);
  try {
    decode_attributes(c);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), "UnexpectedBehavior(\"Bad message: only 2 bytes remaining, but 8 requested\")");
  }
  // The count claims 4294967295 pairs while only 4 bytes remain, and decoding refuses it by
  // comparing the two, as its message shows.
  const std::vector<std::uint8_t> many{0x80, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0};
  wire::Reader m(many);
  try {
    decode_attributes(m);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(),
              "UnexpectedBehavior(\"Bad message: attributes announce 4294967295 extended attributes in 4 bytes\")");
  }
}

}  // namespace
}  // namespace kv::sftp
