#include "sftp/packet.hpp"

#include <gtest/gtest.h>

#include "sftp/test/support/scripted_server.hpp"
#include "wire/reader.hpp"

namespace kv::sftp {
namespace {

using test::status;

Reply decode(const Packet& p) { return decode_reply(std::span(p).subspan(4)); }

std::string failure_of(const std::vector<std::uint8_t>& payload) {
  try {
    decode_reply(payload);
  } catch (const Error& e) {
    return e.debug();
  }
  return "ok";
}

TEST(SftpPacket, RequestsAreEncodedExactly) {
  EXPECT_EQ(encode_init(3), (std::vector<std::uint8_t>{0, 0, 0, 5, 1, 0, 0, 0, 3}));
  const std::vector<std::uint8_t> h{'H', '0', '0', '1'};
  EXPECT_EQ(encode_read(2, h, 10, 262131),
            (std::vector<std::uint8_t>{0,   0,   0, 25, 5, 0, 0, 0, 2, 0,  0, 0, 4,    'H', '0',
                                       '0', '1', 0, 0,  0, 0, 0, 0, 0, 10, 0, 3, 0xff, 0xf3}));
  const std::vector<std::uint8_t> data{9, 8};
  // 25 bytes of overhead plus the handle: a full write packet is 32768 bytes at 32739 bytes of data.
  EXPECT_EQ(encode_write(3, h, 0x0102030405060708, data),
            (std::vector<std::uint8_t>{0,   0, 0, 27, 6, 0, 0, 0, 3, 0, 0, 0, 4, 'H', '0', '0',
                                       '1', 1, 2, 3,  4, 5, 6, 7, 8, 0, 0, 0, 2, 9,   8}));
  EXPECT_EQ(encode_open(4, "/f", 0x1a, {}),
            (std::vector<std::uint8_t>{0, 0, 0, 19, 3, 0, 0, 0, 4, 0, 0, 0, 2, '/', 'f', 0, 0, 0, 0x1a, 0, 0, 0, 0}));
  EXPECT_EQ(encode_extended(1, kLimitsExtension),
            (std::vector<std::uint8_t>{0,   0,   0,   27,  200, 0,   0,   0,   1,   0,   0,   0,   18,  'l', 'i', 'm',
                                       'i', 't', 's', '@', 'o', 'p', 'e', 'n', 's', 's', 'h', '.', 'c', 'o', 'm'}));
  const auto fsync = encode_fsync(5, h);
  wire::Reader r{std::span(fsync).subspan(9)};
  EXPECT_EQ(r.string(), "fsync@openssh.com");
  EXPECT_EQ(r.string(), "H001");
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(SftpPacket, DecodesEachReplyType) {
  auto v = decode(test::version_reply(6, {{"a", "1"}, {"b", ""}}));
  ASSERT_TRUE(std::holds_alternative<Version>(v.body));
  EXPECT_EQ(std::get<Version>(v.body).version, 6u);
  EXPECT_EQ(std::get<Version>(v.body).extensions,
            (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", ""}}));

  auto s = decode(status(9, StatusCode::PermissionDenied, "denied", "en"));
  EXPECT_EQ(s.id, 9u);
  EXPECT_EQ(std::get<Status>(s.body).debug(),
            "Status { id: 9, status_code: PermissionDenied, error_message: \"denied\", language_tag: \"en\" }");

  FileAttributes a;
  a.size = 3;
  auto n = decode(test::name_reply(4, {{"x", a}, {"y", {}}}));
  ASSERT_TRUE(std::holds_alternative<Name>(n.body));
  ASSERT_EQ(std::get<Name>(n.body).entries.size(), 2u);
  EXPECT_EQ(std::get<Name>(n.body).entries[0].filename, "x");
  EXPECT_EQ(std::get<Name>(n.body).entries[0].attrs, a);

  const std::vector<std::uint8_t> payload{1, 2, 3};
  EXPECT_EQ(std::get<Data>(decode(test::data_reply(1, payload)).body).data, payload);
  EXPECT_EQ(std::get<Handle>(decode(test::handle_reply(1, "h")).body).handle, std::vector<std::uint8_t>{'h'});
  EXPECT_EQ(std::get<Attrs>(decode(test::attrs_reply(1, a)).body).attrs, a);
  EXPECT_EQ(std::get<ExtendedReply>(decode(test::extended_reply(1, payload)).body).data, payload);
}

TEST(SftpPacket, RefusesWhatItCannotRead) {
  EXPECT_EQ(failure_of({}), "UnexpectedBehavior(\"Bad message: only 0 bytes remaining, but 1 requested\")");
  EXPECT_EQ(failure_of({107, 0, 0, 0, 1}), "UnexpectedBehavior(\"unknown packet type 107\")");
  auto bad_code = status(1, 9u, "", "");
  EXPECT_EQ(failure_of({bad_code.begin() + 4, bad_code.end()}), "UnexpectedBehavior(\"unknown status code 9\")");
  // A NAME that announces more entries than it holds.
  EXPECT_EQ(failure_of({104, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}),
            "UnexpectedBehavior(\"Bad message: only 0 bytes remaining, but 4 requested\")");
  // A STATUS without its texts.
  EXPECT_EQ(failure_of({101, 0, 0, 0, 1, 0, 0, 0, 2}),
            "UnexpectedBehavior(\"Bad message: only 0 bytes remaining, but 4 requested\")");
  // A DATA whose length runs past the end is refused before anything is copied.
  EXPECT_EQ(failure_of({103, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 'x'}),
            "UnexpectedBehavior(\"Bad message: only 1 bytes remaining, but 4294967295 requested\")");
  // An ATTRS whose size is cut short.
  EXPECT_EQ(failure_of({105, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}),
            "UnexpectedBehavior(\"Bad message: only 3 bytes remaining, but 8 requested\")");
  EXPECT_EQ(peek_reply_id(std::vector<std::uint8_t>{104, 0, 0, 1, 2, 9}), 258u);
  EXPECT_FALSE(peek_reply_id(std::vector<std::uint8_t>{2, 0, 0, 0, 3}));
}

}  // namespace
}  // namespace kv::sftp
