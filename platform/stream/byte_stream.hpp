// The byte stream that the SSH and SFTP sessions and the proxy handshakes run over (a
// TCP socket, a child's pipes, a proxy's socket, or a channel of another connection).
// Its user issues at most one read and one write at a time, possibly both at once,
// from its own executor. Failures are thrown as StreamError carrying the I/O error
// unchanged.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "error/error.hpp"
#include "error/io_error.hpp"

namespace kv::stream {

// An I/O failure of a stream, carried unchanged to whoever reports it.
class StreamError : public err::Error {
 public:
  explicit StreamError(err::IoError e) : err::Error(err::Layer::Io, e.debug(), e.display()), error_(std::move(e)) {}
  const err::IoError& error() const { return error_; }

 private:
  err::IoError error_;
};

class ByteStream {
 public:
  // The buffer of the default read_all().
  static constexpr std::size_t kReadBufferSize = 64 * 1024;

  virtual ~ByteStream() = default;  // the release: closes, shuts down or kills what it owns

  // Bytes read into `buf` (at least 1), or 0 at the end of the stream.
  virtual asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) = 0;
  // Reads to the end of the stream, handing the bytes to `sink` in order as they arrive:
  // for a reader that takes them where they are (a parser). A stream that receives its
  // bytes in buffers of its own (a channel's data messages) hands them over from there,
  // without a copy; the default reads into one buffer. Throws StreamError.
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  virtual asio::awaitable<void> read_all(Sink sink) {
    std::vector<std::uint8_t> buf(kReadBufferSize);
    for (;;) {
      const std::size_t n = co_await read_some(buf);
      if (n == 0) co_return;
      sink(std::span<const std::uint8_t>(buf).first(n));
    }
  }
  // Bytes accepted from `buf`; 0 only for an empty buffer.
  virtual asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) = 0;
  virtual asio::awaitable<void> flush() { co_return; }
  // Ends the sending direction.
  virtual asio::awaitable<void> shutdown() = 0;
  // Whether the stream prefers gathered (vectored) writes.
  virtual bool prefers_vectored_writes() const { return false; }
  // The executor the stream belongs to: a session over it runs there, with all of its
  // work. An empty executor: none in particular (the session takes its caller's).
  virtual asio::any_io_executor executor() const { return {}; }
  // The TCP socket under the stream, or -1 (for socket options such as quick ACKs).
  virtual int socket_descriptor() { return -1; }
};

// Writes all of `bytes`, in as many writes as the stream takes. A write that accepts
// nothing fails with WriteZero. Throws StreamError.
asio::awaitable<void> write_all(ByteStream& stream, std::span<const std::uint8_t> bytes);

// Fills all of `buf`. A stream that ends first fails with UnexpectedEof (what came is
// lost). Throws StreamError.
asio::awaitable<void> read_exact(ByteStream& stream, std::span<std::uint8_t> buf);

}  // namespace kv::stream
