#include "ssh/ident.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ssh/error.hpp"

namespace kv::ssh {
namespace {

// Feeds `input` in chunks of `chunk` bytes, as a stream would deliver them. Returns the
// reader; throws what it throws. `eof` ends the stream after the input.
IdentificationReader read_all(const std::string& input, std::size_t chunk, bool eof = true) {
  IdentificationReader r;
  std::size_t pos = 0;
  while (!r.done()) {
    if (pos == input.size()) {
      if (eof) r.end_of_stream();
      break;
    }
    auto buf = r.buffer();
    const std::size_t n = std::min({chunk, buf.size(), input.size() - pos});
    std::memcpy(buf.data(), input.data() + pos, n);
    pos += n;
    r.commit(n);
  }
  return r;
}

std::string leftover(const IdentificationReader& r) {
  auto l = r.leftover();
  return std::string(l.begin(), l.end());
}

std::string error_of(const std::string& input, std::size_t chunk = 1000) {
  try {
    read_all(input, chunk);
  } catch (const Error& e) {
    return e.debug();
  }
  return "no error";
}

}  // namespace

TEST(Identification, LineEndsAndLeftoverBytes) {
  struct Case {
    std::string input;
    std::string id;
    std::string rest;
  };
  const Case cases[] = {
      {"SSH-2.0-OpenSSH_9.2\r\n", "SSH-2.0-OpenSSH_9.2", ""},
      {"SSH-2.0-bare\n", "SSH-2.0-bare", ""},
      {"SSH-1.99-old\r\n", "SSH-1.99-old", ""},
      {std::string("SSH-2.0-x\r\n\x00\x00\x01\x0c packet", 22), "SSH-2.0-x",
       std::string("\x00\x00\x01\x0c packet", 11)},
      {"hello\r\nworld\nSSH-2.0-y\r\nrest", "SSH-2.0-y", "rest"},
      {"SSH-1.5-not-ours\nSSH-2.0-z\n", "SSH-2.0-z", ""},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{256}}) {
      auto r = read_all(c.input, chunk, false);
      ASSERT_TRUE(r.done()) << c.input;
      EXPECT_EQ(r.server_id(), c.id);
      // Small chunks never read past the line; one big read leaves the rest buffered.
      if (chunk == 256) {
        EXPECT_EQ(leftover(r), c.rest);
      }
    }
  }
}

TEST(Identification, TwentyOtherLinesAreSkippedATwentyFirstFails) {
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "banner line " + std::to_string(i) + "\r\n";
  EXPECT_EQ(read_all(twenty + "SSH-2.0-ok\r\n", 7).server_id(), "SSH-2.0-ok");
  EXPECT_EQ(error_of(twenty + "one more\r\nSSH-2.0-ok\r\n", 7), "Identification(TooManyLines)");
  // Empty lines count too.
  EXPECT_EQ(error_of(std::string(21, '\n') + "SSH-2.0-ok\r\n"), "Identification(TooManyLines)");
}

TEST(Identification, LengthLimits) {
  const std::string prefix = "SSH-2.0-";
  // 254 bytes before the LF (253 + CR) is the longest line: 255 with its end.
  const std::string longest = prefix + std::string(253 - prefix.size(), 'a');
  EXPECT_EQ(read_all(longest + "\r\n", 1).server_id(), longest);
  EXPECT_EQ(read_all(longest + "b\n", 64).server_id(), longest + "b");
  EXPECT_EQ(error_of(longest + "bc\n"), "Identification(TooLong)");
  EXPECT_EQ(error_of(longest + "b\r\n"), "Identification(TooLong)");
  // 255 bytes without a line end fail before any LF could come.
  EXPECT_EQ(error_of(std::string(255, 'x')), "Identification(TooLong)");
  // An over-long junk line fails the same way.
  EXPECT_EQ(error_of(std::string(300, 'j') + "\nSSH-2.0-x\n"), "Identification(TooLong)");
}

TEST(Identification, EndOfStreamBeforeTheLine) {
  EXPECT_EQ(error_of(""), "Identification(Eof)");
  EXPECT_EQ(error_of("SSH-2.0-no-line-end"), "Identification(Eof)");
  EXPECT_EQ(error_of("junk\r\n"), "Identification(Eof)");
}

TEST(Identification, OurLine) { EXPECT_EQ(identification_line("SSH-2.0-a"), "SSH-2.0-a\r\n"); }

}  // namespace kv::ssh
