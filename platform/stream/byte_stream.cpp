/*
 * Loops over a ByteStream's partial reads and writes until the whole span is done, narrowing the
 * span by each returned count. A zero count becomes a StreamError.
 */
#include "stream/byte_stream.hpp"

#include <algorithm>

namespace kv::stream {

asio::awaitable<void> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t n = co_await stream.write_some(bytes);
    if (n == 0) throw StreamError(err::IoError::of_kind(err::ErrorKind::WriteZero));
    // min keeps subspan in range if a stream reports more than it was given.
    bytes = bytes.subspan(std::min(n, bytes.size()));
  }
}

asio::awaitable<void> read_exact(ByteStream& stream, std::span<std::uint8_t> buf) {
  while (!buf.empty()) {
    const std::size_t n = co_await stream.read_some(buf);
    if (n == 0) throw StreamError(err::IoError::of_kind(err::ErrorKind::UnexpectedEof));
    buf = buf.subspan(std::min(n, buf.size()));
  }
}

}  // namespace kv::stream
