// The HTTP CONNECT exchange over a stream already connected to the proxy: send the
// request, read the response header through an 8192-byte read buffer, require
// status 200. Returns the bytes that arrived after the header's blank line: they are
// the first bytes of the tunnelled stream and must be read before the stream's own.
// Failures are thrown as HttpError (a stream failure as its IoError case).
// Runs on a runtime task; the stream is used by this exchange alone meanwhile.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string_view>
#include <vector>

#include "stream/byte_stream.hpp"

namespace kv::proxy {

inline constexpr std::size_t kHttpReadBuffer = 8192;

asio::awaitable<std::vector<std::uint8_t>> http_connect(stream::ByteStream& proxy, std::string_view target_host,
                                                        std::uint16_t target_port);

}  // namespace kv::proxy
