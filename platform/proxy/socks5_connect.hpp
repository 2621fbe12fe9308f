// The SOCKS5 handshake over a stream already connected to the proxy: method
// selection, CONNECT request, reply (the bound address is read and discarded).
// Failures are thrown as SocksError: a stream failure as its Io case, a stream that
// ends early as Io(Kind(UnexpectedEof)). Runs on a runtime task; the stream is used
// by this handshake alone meanwhile.
#pragma once

#include <asio/awaitable.hpp>

#include "proxy/socks5.hpp"
#include "stream/byte_stream.hpp"

namespace kv::proxy {

asio::awaitable<void> socks5_handshake(stream::ByteStream& proxy, const TargetAddr& target);

}  // namespace kv::proxy
