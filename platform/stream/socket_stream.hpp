// An Asio stream socket (TCP or Unix-domain) as a ByteStream: for a handshake over a
// socket that its owner then takes back (socket()), and for tests. Reads give 0 at the
// end of the stream; a failure is a StreamError with the system's error; shutdown()
// ends the sending direction ("not connected" counts as done). An operation that its
// caller cancels throws std::system_error(operation_aborted), as Asio does: that is no
// failure of the stream.
// Runs on the socket's executor.
#pragma once

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <system_error>
#include <utility>

#include "stream/byte_stream.hpp"

namespace kv::stream {

template <typename Socket>
class SocketStream : public ByteStream {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

  Socket& socket() { return socket_; }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    asio::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    fail_on(ec);
    co_return n;
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override {
    asio::error_code ec;
    const std::size_t n = co_await socket_.async_write_some(asio::buffer(buf.data(), buf.size()),
                                                            asio::redirect_error(asio::use_awaitable, ec));
    fail_on(ec);
    co_return n;
  }
  asio::awaitable<void> shutdown() override {
    asio::error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    if (ec != asio::error::not_connected) fail_on(ec);
    co_return;
  }

 private:
  static void fail_on(const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (ec) throw StreamError(err::IoError::from(ec));
  }

  Socket socket_;
};

}  // namespace kv::stream
