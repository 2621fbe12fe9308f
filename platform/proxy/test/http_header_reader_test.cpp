#include "proxy/http_header_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "error/debug.hpp"
#include "proxy/http_error.hpp"

namespace kv::proxy {
namespace {

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Feeds `input` in chunks of `chunk` bytes, then ends the stream if the header is not
// done. Returns the header text and the bytes not consumed, or the error's rendering.
struct Outcome {
  std::string text;
  std::string rest;
  std::string error;
};
Outcome run(std::string_view input, std::size_t chunk) {
  HttpHeaderReader reader;
  Outcome out;
  try {
    std::size_t pos = 0;
    while (pos < input.size()) {
      const std::string_view piece = input.substr(pos, chunk);
      const std::size_t used = reader.feed(bytes(piece));
      pos += used;
      if (reader.done()) {
        out.text = reader.text();
        out.rest = std::string(input.substr(pos));
        return out;
      }
      EXPECT_EQ(used, piece.size());
    }
    reader.end_of_stream();
  } catch (const HttpError& e) {
    out.error = e.debug();
  }
  return out;
}

}  // namespace

TEST(HttpHeaderReader, StopsAtTheBlankLineAndLeavesTheRestWhateverTheChunking) {
  const std::string header = "HTTP/1.0 200 Connection established\r\nProxy-agent: x\r\n\r\n";
  for (std::size_t chunk : {1u, 3u, 8192u}) {
    const Outcome o = run(header + "SSH-2.0-server\r\n", chunk);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.text, header) << chunk;
    EXPECT_EQ(o.rest, "SSH-2.0-server\r\n") << chunk;
  }
}

TEST(HttpHeaderReader, Failures) {
  struct Case {
    std::string input;
    std::string error;
  } cases[] = {
      // The stream ends before the blank line: bare LF lines never end the header.
      {"HTTP/1.1 200 OK\n\n", "EndOfFile"},
      {"HTTP/1.1 200 OK\r\n", "EndOfFile"},
      {"", "EndOfFile"},
      {"HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n",
       "IoError(Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" })"},
      // A last line without LF is still checked before the end is reported.
      {"HTTP/1.1 200 OK\r\nX: \xc3",
       "IoError(Error { kind: InvalidData, message: \"stream did not contain valid UTF-8\" })"},
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 8192u}) EXPECT_EQ(run(c.input, chunk).error, c.error) << c.input;
  }
}

TEST(HttpHeaderReader, HeaderLongerThan4096BytesFailsWithTheTextReadSoFar) {
  std::string header = "HTTP/1.1 200 OK\r\n";
  const std::string line = "X-Filler: " + std::string(90, 'a') + "\r\n";  // 100 bytes
  while (header.size() <= 4096) header += line;
  const Outcome o = run(header + "\r\n", 8192);
  // The line that crossed the limit is read whole and included.
  EXPECT_EQ(o.error, "MaximumResponseHeaderLengthExceeded(" + err::quote(header) + ")");
  EXPECT_EQ(run(header + "\r\n", 7).error, o.error);
}

TEST(HttpHeaderReader, AnEndlessLineIsNotBufferedWithoutBound) {
  HttpHeaderReader reader;
  const std::string chunk(8192, 'a');
  std::string error;
  try {
    for (int i = 0; i < 100; ++i) reader.feed(bytes(chunk));
  } catch (const HttpError& e) {
    error = e.debug();
  }
  EXPECT_TRUE(error.starts_with("MaximumResponseHeaderLengthExceeded(\"aaaa")) << error.substr(0, 80);
}

}  // namespace kv::proxy
