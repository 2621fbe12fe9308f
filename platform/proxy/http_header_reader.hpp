// Reads a proxy's response header line by line, without doing I/O: the driver feeds
// it what the socket gave and tells it about the end of the stream.
//  - each line (up to and including its LF) must be UTF-8;
//  - the header ends only when the text read so far ends with CR LF CR LF, so a
//    header of bare-LF lines is read on until the end of the stream or the limit;
//  - text longer than 4096 bytes after a whole line fails with
//    MaximumResponseHeaderLengthExceeded, carrying the text read so far. A single line
//    is never buffered without bound: past kHardLimit bytes it fails the same way.
// Bytes after the header are not consumed: they belong to the tunnelled stream.
// Failures are thrown as HttpError. Thread-agnostic; one reader per exchange.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kv::proxy {

class HttpHeaderReader {
 public:
  static constexpr std::size_t kMaxHeaderLength = 4096;
  static constexpr std::size_t kHardLimit = 65536;

  // Consumes bytes of `in` up to the end of the header (or all of them) and returns
  // how many it used. Call only while !done().
  std::size_t feed(std::span<const std::uint8_t> in);
  // The stream ended: always throws (EndOfFile, or the failure of a last partial line).
  [[noreturn]] void end_of_stream();

  bool done() const { return done_; }
  // The whole header, CR LF CR LF included, once done().
  const std::string& text() const { return text_; }

 private:
  void finish_line();

  std::string text_;
  std::string line_;
  bool done_ = false;
};

}  // namespace kv::proxy
