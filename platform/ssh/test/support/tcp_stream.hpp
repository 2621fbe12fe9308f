// ByteStreams over sockets, for tests (the real transports are the addon's): TCP, and
// one end of a Unix socket pair (a server in memory, played by a thread on the other end).
#pragma once

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/redirect_error.hpp>

#include <memory>

#include "stream/byte_stream.hpp"

namespace kv::ssh::test {

// Runs on the socket's executor.
template <typename Socket>
class SocketStream : public stream::ByteStream {
 public:
  explicit SocketStream(Socket socket) : socket_(std::move(socket)) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    asio::error_code ec;
    const std::size_t n = co_await socket_.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                           asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::eof) co_return 0;
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (ec) throw stream::StreamError(err::IoError::from(ec));
    co_return n;
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override {
    asio::error_code ec;
    const std::size_t n = co_await socket_.async_write_some(asio::buffer(buf.data(), buf.size()),
                                                            asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (ec) throw stream::StreamError(err::IoError::from(ec));
    co_return n;
  }
  asio::awaitable<void> shutdown() override {
    asio::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    if (ec && ec != asio::error::not_connected) throw stream::StreamError(err::IoError::from(ec));
    co_return;
  }

 private:
  Socket socket_;
};

class TcpStream final : public SocketStream<asio::ip::tcp::socket> {
 public:
  using SocketStream::SocketStream;

  static asio::awaitable<std::unique_ptr<TcpStream>> connect(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    asio::error_code ec;
    co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), port},
                                  asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw stream::StreamError(err::IoError::from(ec));
    socket.set_option(asio::ip::tcp::no_delay(true));
    co_return std::make_unique<TcpStream>(std::move(socket));
  }
  bool prefers_vectored_writes() const override { return true; }
};

using UnixStream = SocketStream<asio::local::stream_protocol::socket>;

}  // namespace kv::ssh::test
