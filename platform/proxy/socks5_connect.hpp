// The SOCKS5 handshake over a socket already connected to the proxy: method
// selection, CONNECT request, reply (the bound address is read and discarded).
// Failures are thrown as SocksError; a stream that ends early is
// Io(Kind(UnexpectedEof)). Runs on a runtime task; the socket is used by this
// handshake alone meanwhile.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "proxy/socks5.hpp"

namespace kv::proxy {

asio::awaitable<void> socks5_handshake(asio::ip::tcp::socket& socket, const TargetAddr& target);

}  // namespace kv::proxy
