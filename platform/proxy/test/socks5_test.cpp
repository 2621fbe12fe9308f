/*
 * Tests the SOCKS5 byte-level steps without a socket: the connect request bytes for IPv4, IPv6 and
 * name targets, the method-selection and reply-head checks, and the renderings of SocksError. The
 * failure helper turns each call into "ok" or the thrown error's debug rendering, so every case
 * compares as a string.
 */
#include "proxy/socks5.hpp"

#include <gtest/gtest.h>

#include <string>

#include "proxy/socks_error.hpp"

namespace kv::proxy {
namespace {

// Runs f and reports "ok" when it returns; a SocksError becomes its rendering, and any other
// exception passes through.
template <typename F>
std::string failure(F f) {
  try {
    f();
    return "ok";
  } catch (const SocksError& e) {
    return e.debug();
  }
}

}  // namespace

// The request is version 5, command 1, reserved 0, an address type (1 for IPv4, 4 for IPv6, 3 for
// a name with a length byte in front) and the port big-endian: 443 is 1*256+187, and 0x1234 is
// 0x12, 0x34.
TEST(Socks5, TargetAndRequestBytesByAddressType) {
  EXPECT_EQ(connect_request(make_target("192.0.2.1", 22)),
            (std::vector<std::uint8_t>{5, 1, 0, 1, 192, 0, 2, 1, 0, 22}));
  EXPECT_EQ(connect_request(make_target("::1", 0x1234)),
            (std::vector<std::uint8_t>{5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x12, 0x34}));
  EXPECT_EQ(connect_request(make_target("ab.c", 443)),
            (std::vector<std::uint8_t>{5, 1, 0, 3, 4, 'a', 'b', '.', 'c', 1, 187}));
  // Not literals: leading zeros, brackets, a port; these go to the proxy as names.
  for (const char* name : {"01.2.3.4", "[::1]", "1.2.3.4:22"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(make_target(name, 1).host)) << name;
  }
  // A 255-byte name is the longest its one length byte can hold: 4 head bytes, 1 length byte, 255
  // name bytes and 2 port bytes; 256 bytes throw instead.
  const std::string longest(255, 'd');
  EXPECT_EQ(connect_request(make_target(longest, 1)).size(), 4u + 1 + 255 + 2);
  EXPECT_EQ(failure([] { make_target(std::string(256, 'd'), 22); }), "InvalidTargetAddress(\"overlong domain\")");
}

TEST(Socks5, MethodSelectionReply) {
  struct Case {
    std::array<std::uint8_t, 2> reply;
    std::string expected;
  } cases[] = {
      {{5, 0x00}, "ok"},
      {{5, 0x02}, "AuthorizationRequired"},
      {{5, 0xFF}, "NoAcceptableAuthMethods"},
      {{5, 0x01}, "UnknownAuthMethod"},
      {{4, 0x00}, "InvalidResponseVersion"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure([&] { check_method_reply(c.reply); }), c.expected);
}

TEST(Socks5, ReplyHeadIsCheckedVersionThenReservedThenCode) {
  const char* by_code[] = {"ok",
                           "GeneralSocksServerFailure",
                           "ConnectionNotAllowedByRuleset",
                           "NetworkUnreachable",
                           "HostUnreachable",
                           "ConnectionRefused",
                           "TtlExpired",
                           "CommandNotSupported",
                           "AddressTypeNotSupported",
                           "UnknownError"};
  // Reply codes 0 to 9 index by_code directly, so code 5 expects "ConnectionRefused".
  for (std::uint8_t code = 0; code <= 9; ++code) {
    const std::array<std::uint8_t, 4> head{5, code, 0, 1};
    EXPECT_EQ(failure([&] { check_reply_head(head); }), by_code[code]) << int(code);
  }
  // 0xFF lies beyond the table and is still UnknownError; with version 6 and reserved 1 the
  // version is reported first, and with version 5 the reserved byte next.
  EXPECT_EQ(failure([] { check_reply_head(std::array<std::uint8_t, 4>{5, 0xFF, 0, 1}); }), "UnknownError");
  EXPECT_EQ(failure([] { check_reply_head(std::array<std::uint8_t, 4>{6, 1, 1, 1}); }), "InvalidResponseVersion");
  EXPECT_EQ(failure([] { check_reply_head(std::array<std::uint8_t, 4>{5, 1, 1, 1}); }), "InvalidReservedByte");
  EXPECT_EQ(failure([] { check_reply_head(std::array<std::uint8_t, 4>{5, 0, 0, 2}); }), "UnknownAddressType");
  // An accepted head returns its address type, here 3.
  EXPECT_EQ(check_reply_head(std::array<std::uint8_t, 4>{5, 0, 0, 3}), 3);
}

TEST(Socks5, ErrorRenderings) {
  EXPECT_EQ(SocksError(SocksError::Case::ProxyServerUnreachable).debug(), "ProxyServerUnreachable");
  EXPECT_EQ(SocksError::io(err::IoError::of_kind(err::ErrorKind::UnexpectedEof)).debug(), "Io(Kind(UnexpectedEof))");
  EXPECT_EQ(failure([] {
              check_bound_name(std::array<std::uint8_t, 2>{0xC3, 0x28});
            }),
            "InvalidTargetAddress(\"not a valid UTF-8 string\")");
}

}  // namespace kv::proxy
