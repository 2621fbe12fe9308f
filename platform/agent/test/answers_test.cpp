/*
 * Tests parsing of agent answers, both the identities list and the sign response, each fed a
 * Message built in memory with no socket. Well-formed lists are checked against the key library's
 * own rendering of the same blob. Malformed input is checked against the key error's debug text
 * through key_error_of, which returns "no error" when nothing is thrown.
 */
#include "agent/answers.hpp"

#include <gtest/gtest.h>

#include "keys/error.hpp"
#include "keys/public_key.hpp"
#include "wire/writer.hpp"

namespace kv::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A minimal Ed25519 blob: the name, then 32 bytes all equal to fill, so different fills give
// different keys.
Bytes ed25519_blob(std::uint8_t fill) {
  wire::Writer w;
  w.string(std::string_view("ssh-ed25519")).string(Bytes(32, fill));
  return w.take();
}

Message answer(std::uint8_t type, const Bytes& contents) { return {type, contents}; }

std::string key_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const keys::KeyError& e) {
    return e.debug();
  }
  return "no error";
}

TEST(IdentitiesAnswer, ListsKeysInTheAgentsOrderWithTheirComments) {
  wire::Writer w;
  // A count of 2, then a blob and a comment for each entry; the second comment is empty and must
  // render as "".
  w.u32(2)
      .string(ed25519_blob(1))
      .string(std::string_view("first"))
      .string(ed25519_blob(2))
      .string(std::string_view(""));
  const auto ids = parse_identities_answer(answer(kIdentitiesAnswer, w.bytes()));
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].blob(), ed25519_blob(1));
  EXPECT_EQ(ids[0].debug(),
            "PublicKey { key: " + keys::PublicKey::from_blob(ed25519_blob(1)).debug() + ", comment: \"first\" }");
  EXPECT_EQ(ids[1].blob(), ed25519_blob(2));
  EXPECT_EQ(ids[1].debug(),
            "PublicKey { key: " + keys::PublicKey::from_blob(ed25519_blob(2)).debug() + ", comment: \"\" }");
}

TEST(IdentitiesAnswer, AnAnswerOfAnotherTypeListsNothing) {
  EXPECT_TRUE(parse_identities_answer(answer(kAgentFailure, {})).empty());
  EXPECT_TRUE(parse_identities_answer(answer(kSignResponse, {0, 0, 0, 0})).empty());
  // With the right type, a count of zero is an empty list and not an error.
  EXPECT_TRUE(parse_identities_answer(answer(kIdentitiesAnswer, {0, 0, 0, 0})).empty());
}

TEST(IdentitiesAnswer, MalformedListsAreEncodingErrors) {
  const Bytes blob = ed25519_blob(3);
  struct Case {
    const char* what;
    Bytes contents;
    std::string expected;
  };
  wire::Writer more_than_sent;
  more_than_sent.u32(2).string(blob).string(std::string_view("only one"));
  wire::Writer huge_count;
  // A count of 0xFFFFFFFF followed by a single entry is expected to fail as Length, the same as a
  // count of two with one entry.
  huge_count.u32(0xFFFFFFFF).string(blob).string(std::string_view("c"));
  wire::Writer cut_blob;
  // The blob claims a length of 1000, but only 10 bytes follow it.
  cut_blob.u32(1).u32(1000).raw(Bytes(10, 0));
  wire::Writer no_comment;
  no_comment.u32(1).string(blob);
  const Case cases[] = {
      {"no count", {}, "SshEncoding(Length)"},
      {"short count", {0, 0, 1}, "SshEncoding(Length)"},
      {"count above entries", more_than_sent.take(), "SshEncoding(Length)"},
      {"huge count", huge_count.take(), "SshEncoding(Length)"},
      {"blob length beyond the answer", cut_blob.take(), "SshEncoding(Length)"},
      {"missing comment", no_comment.take(), "SshEncoding(Length)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(key_error_of([&] { parse_identities_answer(answer(kIdentitiesAnswer, c.contents)); }), c.expected)
        << c.what;
  }
}

TEST(IdentitiesAnswer, AKeyTheKeyLibraryRefusesIsItsError) {
  wire::Writer bad_key;  // an Ed25519 key of 31 bytes
  bad_key.string(std::string_view("ssh-ed25519")).string(Bytes(31, 0));
  wire::Writer w;
  w.u32(1).string(bad_key.bytes()).string(std::string_view("c"));
  const std::string e = key_error_of([&] { parse_identities_answer(answer(kIdentitiesAnswer, w.bytes())); });
  // Only the prefix is checked, because the text inside it is the key library's own.
  EXPECT_TRUE(e.starts_with("SshKey(")) << e;
}

TEST(SignResponse, GivesTheSignatureOrTheAgentsRefusal) {
  wire::Writer sig;
  sig.string(std::string_view("ssh-ed25519")).string(Bytes(64, 9));
  wire::Writer ok;
  ok.string(sig.bytes());
  // The contents are one SSH string holding the signature blob; the parser returns that blob
  // without its length prefix.
  EXPECT_EQ(parse_sign_response(answer(kSignResponse, ok.bytes())), sig.bytes());

  EXPECT_EQ(key_error_of([&] { parse_sign_response(answer(kAgentFailure, {})); }), "AgentFailure");
  for (std::uint8_t type : {kAgentSuccess, kIdentitiesAnswer, std::uint8_t{0}, std::uint8_t{255}}) {
    EXPECT_EQ(key_error_of([&] { parse_sign_response(answer(type, ok.bytes())); }), "AgentProtocolError") << int(type);
  }
  // A string length of 9 with a single byte after it, and contents with no length at all, both
  // fail as Length.
  EXPECT_EQ(key_error_of([&] { parse_sign_response(answer(kSignResponse, {0, 0, 0, 9, 1})); }), "SshEncoding(Length)");
  EXPECT_EQ(key_error_of([&] { parse_sign_response(answer(kSignResponse, {})); }), "SshEncoding(Length)");
}

}  // namespace
}  // namespace kv::agent
