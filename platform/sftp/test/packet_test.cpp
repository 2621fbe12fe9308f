/*
 * Checks the request encoders byte for byte and the reply decoder over every reply type, including
 * its exact error texts for malformed input. `decode` strips the four-byte length prefix from a
 * scripted packet so that `decode_reply` sees the type byte first. `failure_of` turns an `Error`
 * thrown by the decoder into its debug rendering. The tests then compare those renderings with
 * literal strings.
 */
#include "sftp/packet.hpp"

#include <gtest/gtest.h>

#include "sftp/test/support/scripted_server.hpp"
#include "wire/reader.hpp"

namespace kv::sftp {
namespace {

using test::status;

// A packet's first four bytes are its length, and `decode_reply` takes the payload that starts at
// the type byte.
Reply decode(const Packet& p) { return decode_reply(std::span(p).subspan(4)); }

// Returns "ok" when decoding succeeds and the debug rendering of a thrown `Error` otherwise; any
// other exception type escapes the test.
std::string failure_of(const std::vector<std::uint8_t>& payload) {
  try {
    decode_reply(payload);
  } catch (const Error& e) {
    return e.debug();
  }
  return "ok";
}

TEST(SftpPacket, RequestsAreEncodedExactly) {
  // A length of 5 covers the type byte 1 and a four-byte version 3.
  EXPECT_EQ(encode_init(3), (std::vector<std::uint8_t>{0, 0, 0, 5, 1, 0, 0, 0, 3}));
  const std::vector<std::uint8_t> h{'H', '0', '0', '1'};
  // The length 25 is 1 type + 4 id + 8 for the length-prefixed handle + 8 for the 64-bit offset 10
  // + 4 for the read length, all big-endian.
  EXPECT_EQ(encode_read(2, h, 10, 262131),
            (std::vector<std::uint8_t>{0,   0,   0, 25, 5, 0, 0, 0, 2, 0,  0, 0, 4,    'H', '0',
                                       '0', '1', 0, 0,  0, 0, 0, 0, 0, 10, 0, 3, 0xff, 0xf3}));
  // The length 27 is 25 bytes of overhead with the four-byte handle, plus 2 bytes of data; the
  // offset's eight bytes appear in order 1 to 8, most significant first.
  const std::vector<std::uint8_t> data{9, 8};
  // 25 bytes of overhead plus the handle: a full write packet is 32768 bytes at 32739 bytes of data.
  EXPECT_EQ(encode_write(3, h, 0x0102030405060708, data),
            (std::vector<std::uint8_t>{0,   0, 0, 27, 6, 0, 0, 0, 3, 0, 0, 0, 4, 'H', '0', '0',
                                       '1', 1, 2, 3,  4, 5, 6, 7, 8, 0, 0, 0, 2, 9,   8}));
  // The length 19 is 1 + 4 + 6 for the path "/f" + 4 for the open flags + 4 for the attributes,
  // where empty attributes encode as a zero flags word.
  EXPECT_EQ(encode_open(4, "/f", 0x1a, {}),
            (std::vector<std::uint8_t>{0, 0, 0, 19, 3, 0, 0, 0, 4, 0, 0, 0, 2, '/', 'f', 0, 0, 0, 0x1a, 0, 0, 0, 0}));
  // The length 27 is 1 type + 4 id + 4 length + 18 bytes of extension name.
  EXPECT_EQ(encode_extended(1, kLimitsExtension),
            (std::vector<std::uint8_t>{0,   0,   0,   27,  200, 0,   0,   0,   1,   0,   0,   0,   18,  'l', 'i', 'm',
                                       'i', 't', 's', '@', 'o', 'p', 'e', 'n', 's', 's', 'h', '.', 'c', 'o', 'm'}));
  const auto fsync = encode_fsync(5, h);
  // Skips the length, type and id (9 bytes); an empty remainder proves nothing follows the handle.
  wire::Reader r{std::span(fsync).subspan(9)};
  EXPECT_EQ(r.string(), "fsync@openssh.com");
  EXPECT_EQ(r.string(), "H001");
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(SftpPacket, DecodesEachReplyType) {
  // Extension pairs keep their order, and an empty value stays an empty string rather than being
  // dropped.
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

TEST(SftpPacket, StatusMayCarryALaterCodeAndLeaveOutItsTexts) {
  // Code 11 lies past the named codes, yet it is kept as its number instead of being refused.
  const auto later = decode(status(3, 11u, "File already exists", "en-US"));
  EXPECT_EQ(std::get<Status>(later.body).status_code, static_cast<StatusCode>(11));
  EXPECT_EQ(std::get<Status>(later.body).error_message, "File already exists");
  // Without the language tag, and without both texts.
  for (const auto& payload : {std::vector<std::uint8_t>{101, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 'n', 'o'},
                              std::vector<std::uint8_t>{101, 0, 0, 0, 1, 0, 0, 0, 2}}) {
    // Each payload is type 101, id 1 and code 2; the 9-byte one ends right after the code, so both
    // texts decode as empty.
    const auto bare = std::get<Status>(decode_reply(payload).body);
    EXPECT_EQ(bare.status_code, StatusCode::NoSuchFile);
    EXPECT_EQ(bare.error_message, payload.size() > 9 ? "no" : "");
    EXPECT_EQ(bare.language_tag, "");
  }
}

TEST(SftpPacket, RefusesWhatItCannotReadSayingWhat) {
  // Each detail names the reply type and how far the reader fell short; the whole message is
  // wrapped as shown in the loop below.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{}, "empty reply"},
      {{107, 0, 0, 0, 1}, "unknown reply type 107"},
      {{2, 0, 3}, "SSH_FXP_VERSION reply: only 2 bytes remaining, but 4 requested"},
      // A NAME that announces more entries than it holds, and one whose entry is cut.
      {{104, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}, "SSH_FXP_NAME reply: announces 4294967295 entries but holds 0"},
      {{104, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 0, 0, 0, 0, 0},
       "SSH_FXP_NAME reply: announces 2 entries but holds 1"},
      {{104, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 9, 'a'}, "SSH_FXP_NAME reply: only 1 bytes remaining, but 9 requested"},
      // A STATUS without its code; a text cut short.
      {{101, 0, 0, 0, 1, 0, 0}, "SSH_FXP_STATUS reply: only 2 bytes remaining, but 4 requested"},
      {{101, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 5, 'x'}, "SSH_FXP_STATUS reply: only 1 bytes remaining, but 5 requested"},
      // A DATA whose length runs past the end is refused before anything is copied.
      {{103, 0, 0, 0, 1, 0xff, 0xff, 0xff, 0xff, 'x'},
       "SSH_FXP_DATA reply: only 1 bytes remaining, but 4294967295 requested"},
      // An ATTRS whose size is cut short, and one with more extended attributes than bytes.
      {{105, 0, 0, 0, 1, 0, 0, 0, 1, 1, 2, 3}, "SSH_FXP_ATTRS reply: only 3 bytes remaining, but 8 requested"},
      {{105, 0, 0, 0, 1, 0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0},
       "SSH_FXP_ATTRS reply: attributes announce 2 extended attributes in 8 bytes"},
  };
  for (const auto& [payload, detail] : cases) {
    EXPECT_EQ(failure_of(payload), "UnexpectedBehavior(\"Bad message: " + detail + "\")");
  }
  // The id is the four bytes after the type: 0,0,1,2 read big-endian gives 258, and the trailing
  // byte is ignored.
  EXPECT_EQ(peek_reply_id(std::vector<std::uint8_t>{104, 0, 0, 1, 2, 9}), 258u);
  // A VERSION reply carries no request id, so no id is peeked even with four bytes present.
  EXPECT_FALSE(peek_reply_id(std::vector<std::uint8_t>{2, 0, 0, 0, 3}));
  // Only three bytes follow the type, one short of an id.
  EXPECT_FALSE(peek_reply_id(std::vector<std::uint8_t>{101, 0, 0, 1}));
}

}  // namespace
}  // namespace kv::sftp
