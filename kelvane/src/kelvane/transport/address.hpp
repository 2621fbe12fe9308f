// Reaching a TCP peer: socket-address literals, name lookup, connecting to a list of
// addresses in order, TCP_NODELAY. Every socket is created close-on-exec. Failures are
// kv::stream::StreamError carrying the I/O error.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::transport {

// "192.0.2.1:22" or "[2001:db8::1]:22" (a numeric scope "%N" allowed inside the
// brackets); anything else is not a literal. Thread-agnostic.
std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text);

// A decimal port as "host:port" texts carry it: digits with an optional leading "+".
std::optional<std::uint16_t> parse_port(std::string_view text);

// The system resolver's addresses for `host` (stream sockets, any family), in its
// order, each with `port`. Blocking: call on the runtime's blocking pool.
std::vector<asio::ip::tcp::endpoint> lookup_host(const std::string& host, std::uint16_t port);

// "host:port" split at its last colon and looked up ("invalid socket address" without
// a colon, "invalid port value" for a bad port). Blocking, as lookup_host.
std::vector<asio::ip::tcp::endpoint> lookup_address(const std::string& address);

// One TCP connect to `endpoint`. Runs on a runtime task.
asio::awaitable<asio::ip::tcp::socket> connect_to(const asio::ip::tcp::endpoint& endpoint);

// Tries the endpoints in order; the first that connects wins. All failing: the last
// failure; an empty list: "could not resolve to any address". Runs on a runtime task.
asio::awaitable<asio::ip::tcp::socket> connect_first(const std::vector<asio::ip::tcp::endpoint>& endpoints);

// TCP_NODELAY = 1. Any thread.
void set_nodelay(asio::ip::tcp::socket& socket);

}  // namespace kelvane::transport
