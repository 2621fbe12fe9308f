// The HTTP CONNECT exchange over a socket already connected to the proxy: send the
// request, read the response header through an 8192-byte read buffer, require
// status 200. Returns the bytes that arrived after the header's blank line: they are
// the first bytes of the tunnelled stream and must be read before the socket.
// Failures are thrown as HttpError (an I/O failure as its IoError case).
// Runs on a runtime task; the socket is used by this exchange alone meanwhile.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv::proxy {

inline constexpr std::size_t kHttpReadBuffer = 8192;

asio::awaitable<std::vector<std::uint8_t>> http_connect(asio::ip::tcp::socket& socket, std::string_view target_host,
                                                        std::uint16_t target_port);

}  // namespace kv::proxy
