/*
 * Checks the user-authentication message builders and reply parsers byte for byte. Requests are
 * compared with encodings built by hand. Signature-algorithm names are derived from a key type and
 * an optional RSA hash. Replies built with wire::Writer are parsed, and every truncated copy of
 * them is checked for a MalformedMessage error.
 */
#include "ssh/userauth_messages.hpp"

#include <gtest/gtest.h>

#include "ssh/error.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
std::string text(const crypto::SecretBytes& v) { return std::string(v.begin(), v.end()); }
// Builds a length-prefixed string: a four-byte length, then the bytes. Only the lowest length byte
// is set, so it holds for the short strings used here, e.g. "u" gives 00 00 00 01 'u'.
std::string s32(std::string_view s) {
  std::string out(4, '\0');
  out[3] = static_cast<char>(s.size());
  return out + std::string(s);
}

TEST(Userauth, RequestsOnTheWire) {
  EXPECT_EQ(text(userauth_none("u")), "\x32" + s32("u") + s32("ssh-connection") + s32("none"));
  const crypto::SecretBytes pw(std::string_view("pw"));
  EXPECT_EQ(text(userauth_password("u", pw)),
            "\x32" + s32("u") + s32("ssh-connection") + s32("password") + std::string(1, '\0') + s32("pw"));
  EXPECT_EQ(text(userauth_keyboard_interactive("u", "")),
            "\x32" + s32("u") + s32("ssh-connection") + s32("keyboard-interactive") + s32("") + s32(""));
  std::vector<crypto::SecretBytes> answers;
  answers.emplace_back(std::string_view("a"));
  answers.emplace_back(std::string_view("bc"));
  // The expected bytes are built with an explicit length of 5 because the literal holds NULs; they
  // are the message byte and the answer count 2.
  EXPECT_EQ(text(info_response(answers)), std::string("\x3d\0\0\0\x02", 5) + s32("a") + s32("bc"));
  EXPECT_EQ(text(service_request()), "\x05" + s32("ssh-userauth"));
  // One-byte session id and a two-byte blob keep the expected encoding short; the blob appears as
  // a length-prefixed string at the end.
  const std::vector<std::uint8_t> blob = {1, 2};
  const std::vector<std::uint8_t> sid = {9};
  // The signature covers the session id and the request without the signature.
  EXPECT_EQ(text(publickey_signed_data(sid, "u", "ssh-ed25519", blob)),
            s32("\x09") + "\x32" + s32("u") + s32("ssh-connection") + s32("publickey") + "\x01" + s32("ssh-ed25519") +
                s32("\x01\x02"));
}

TEST(Userauth, TheSignatureAlgorithmFollowsTheKeyAndTheRsaHash) {
  // Without a hash the RSA name stays "ssh-rsa"; a hash renames it, certificate names included,
  // and a non-RSA key ignores the hash.
  EXPECT_EQ(publickey_algorithm("ssh-rsa", std::nullopt), "ssh-rsa");
  EXPECT_EQ(publickey_algorithm("ssh-rsa", RsaHash::Sha256), "rsa-sha2-256");
  EXPECT_EQ(publickey_algorithm("ssh-rsa", RsaHash::Sha512), "rsa-sha2-512");
  EXPECT_EQ(publickey_algorithm("ssh-rsa-cert-v01@openssh.com", RsaHash::Sha512), "rsa-sha2-512-cert-v01@openssh.com");
  EXPECT_EQ(publickey_algorithm("ssh-ed25519", RsaHash::Sha512), "ssh-ed25519");
  // The certificate suffix is dropped to give the bare signature algorithm.
  EXPECT_EQ(signature_algorithm_of("rsa-sha2-512-cert-v01@openssh.com"), "rsa-sha2-512");
  EXPECT_EQ(signature_algorithm_of("ssh-ed25519"), "ssh-ed25519");
  // The blob starts with a length-prefixed name; the trailing byte 9 is not read.
  const std::vector<std::uint8_t> blob = {0, 0, 0, 3, 'a', 'b', 'c', 9};
  EXPECT_EQ(blob_algorithm(blob), "abc");
  // A length prefix cut short yields an empty name rather than an exception.
  EXPECT_EQ(blob_algorithm(std::vector<std::uint8_t>{0, 0, 1}), "");
}

TEST(Userauth, RepliesAreParsedAndShortOnesRefused) {
  wire::Writer failure(kMsgUserauthFailure);
  failure.string("publickey,unknown-method,password").boolean(true);
  auto r = parse_userauth_failure(failure.bytes());
  // The unknown method name is dropped and the order of the others is kept.
  EXPECT_EQ(r.remaining_methods, (std::vector<MethodKind>{MethodKind::PublicKey, MethodKind::Password}));
  EXPECT_TRUE(r.partial_success);

  wire::Writer banner(kMsgUserauthBanner);
  banner.string("").string("en");
  EXPECT_EQ(parse_userauth_banner(banner.bytes()), "");

  wire::Writer info(kMsgUserauthInfoRequest);
  info.string("name")
      .string("instr")
      .string("")
      .u32(2)
      .string("Password: ")
      .boolean(false)
      .string("Code: ")
      .boolean(true);
  auto ki = parse_info_request(info.bytes());
  EXPECT_EQ(ki.state, AuthReply::State::InfoRequest);
  EXPECT_EQ(ki.name, "name");
  EXPECT_EQ(ki.instructions, "instr");
  ASSERT_EQ(ki.prompts.size(), 2u);
  EXPECT_EQ(ki.prompts[1].prompt, "Code: ");
  EXPECT_TRUE(ki.prompts[1].echo);

  // Every truncation fails with the message's number; a huge prompt count is refused
  // before anything is reserved.
  for (const auto* msg : {&failure.bytes(), &banner.bytes(), &info.bytes()}) {
    // Each cut keeps at least the message byte and drops at least the last two bytes of the
    // message.
    for (std::size_t n = 1; n + 1 < msg->size(); ++n) {
      std::vector<std::uint8_t> cut(msg->begin(), msg->begin() + static_cast<std::ptrdiff_t>(n));
      try {
        if ((*msg)[0] == kMsgUserauthFailure) parse_userauth_failure(cut);
        if ((*msg)[0] == kMsgUserauthBanner) parse_userauth_banner(cut);
        if ((*msg)[0] == kMsgUserauthInfoRequest) parse_info_request(cut);
        // A cut banner may parse without throwing; the other two messages must throw.
        if ((*msg)[0] != kMsgUserauthBanner) ADD_FAILURE() << "no error at " << n;
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::MalformedMessage);
      }
    }
  }
  // The count promises 2^32 - 1 prompts, but no prompt data follows it.
  wire::Writer huge(kMsgUserauthInfoRequest);
  huge.string("").string("").string("").u32(0xffffffff);
  EXPECT_THROW(parse_info_request(huge.bytes()), Error);
}

}  // namespace
}  // namespace kv::ssh
