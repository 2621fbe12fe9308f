/*
 * Tests the agent wire framing. A request frame is a 4-byte length, a type byte and the contents.
 * The sign flags depend only on the RSA SHA-2 algorithm names. AnswerReader builds one answer
 * frame through its want, got, done and take calls. The feed helper drives the reader with pieces
 * of any size, and with header-only input, so each length check and frame boundary is exercised.
 */
#include "agent/protocol.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "keys/error.hpp"
#include "wire/endian.hpp"

namespace kv::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds `input` to a reader in pieces of at most `step` bytes, never giving it more than
// it asks for. Returns how many bytes it took.
std::size_t feed(AnswerReader& reader, const Bytes& input, std::size_t step) {
  std::size_t pos = 0;
  while (!reader.done() && pos < input.size()) {
    auto into = reader.want();
    // Never more than want offers, so bytes past the frame stay unread and the return value marks
    // where the frame ended.
    const std::size_t n = std::min({into.size(), step, input.size() - pos});
    std::memcpy(into.data(), input.data() + pos, n);
    reader.got(n);
    pos += n;
  }
  return pos;
}

Bytes frame_header(std::uint32_t length) {
  Bytes out(4);
  wire::store_u32(out.data(), length);
  return out;
}

TEST(AgentRequests, FramesAreLengthTypeAndContents) {
  // Length 1 covers only the type byte 11; there are no contents.
  EXPECT_EQ(request_identities_frame(), (Bytes{0, 0, 0, 1, 11}));
  const Bytes blob{0xAA, 0xBB};
  const Bytes data{1, 2, 3};
  // Length 18 is 1 type byte, 4+2 for the blob string, 4+3 for the data string and 4 for the
  // flags. The last word, 4, is the rsa-sha2-512 flag.
  EXPECT_EQ(sign_request_frame(blob, data, kRsaSha2_512),
            (Bytes{0, 0, 0, 18, 13, 0, 0, 0, 2, 0xAA, 0xBB, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 4}));
}

TEST(AgentRequests, SignFlagsFollowTheRsaHashOnly) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"rsa-sha2-256", 2},
      {"rsa-sha2-512", 4},
      {"rsa-sha2-256-cert-v01@openssh.com", 2},
      {"rsa-sha2-512-cert-v01@openssh.com", 4},
      {"ssh-rsa", 0},
      {"ssh-ed25519", 0},
      {"ecdsa-sha2-nistp256", 0},
      {"", 0},
  };
  for (const auto& [name, flags] : cases) EXPECT_EQ(sign_flags_for(name), flags) << name;
}

TEST(AnswerReader, AssemblesAFrameFromAnyPiecesAndTakesNothingBeyondIt) {
  // A 3-byte frame of type 14 with contents 7 and 8, followed by a second frame. Whatever the
  // step, exactly the first 7 bytes must be taken.
  Bytes input = {0, 0, 0, 3, 14, 7, 8};
  const Bytes next_frame = {0, 0, 0, 1, 5};
  input.insert(input.end(), next_frame.begin(), next_frame.end());
  for (std::size_t step : {1u, 2u, 3u, 100u}) {
    AnswerReader reader;
    EXPECT_EQ(feed(reader, input, step), 7u) << step;
    ASSERT_TRUE(reader.done());
    const Message m = reader.take();
    EXPECT_EQ(m.type, 14);
    EXPECT_EQ(m.contents, (Bytes{7, 8}));
  }
}

TEST(AnswerReader, RefusesEmptyAndOversizedLengthsFromTheHeaderAlone) {
  for (std::uint32_t length : {0u, kMaxMessageLength + 1, 0xFFFFFFFFu}) {
    AnswerReader reader;
    const Bytes header = frame_header(length);
    // Three header bytes go in first, so the length check must fire on the fourth byte, before any
    // contents are offered.
    feed(reader, {header.begin(), header.begin() + 3}, 3);
    auto into = reader.want();
    // After three bytes the reader asks for exactly the one header byte still missing.
    ASSERT_EQ(into.size(), 1u);
    into[0] = header[3];
    try {
      reader.got(1);
      FAIL() << length;
    } catch (const keys::KeyError& e) {
      EXPECT_EQ(e.debug(), "SshEncoding(Length)") << length;
    }
  }
}

TEST(AnswerReader, AcceptsTheLargestLength) {
  AnswerReader reader;
  const Bytes header = frame_header(kMaxMessageLength);
  feed(reader, header, 4);
  // The largest allowed length passes the header check, and the reader then offers the whole body
  // as one span.
  EXPECT_EQ(reader.want().size(), kMaxMessageLength);
  EXPECT_FALSE(reader.done());
}

}  // namespace
}  // namespace kv::agent
