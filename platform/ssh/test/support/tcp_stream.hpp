// ByteStreams over sockets for the SSH tests (the real transports are the addon's): TCP
// to a local server, and one end of a Unix socket pair (a server in memory, played by a
// thread on the other end).
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <memory>

#include "stream/socket_stream.hpp"

namespace kv::ssh::test {

// Runs on the socket's executor.
class TcpStream final : public stream::SocketStream<asio::ip::tcp::socket> {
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

using UnixStream = stream::SocketStream<asio::local::stream_protocol::socket>;

}  // namespace kv::ssh::test
