// SOCKS5 (RFC 1928) CONNECT without authentication, as messages: the protocol core
// does no I/O, the driver (socks5_connect.hpp) moves the bytes. Failures are thrown
// as SocksError. Thread-agnostic.
#pragma once

#include <array>
#include <asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::proxy {

// The address the proxy is asked to reach: an IP address, or a domain name of at
// most 255 bytes, with a port.
struct TargetAddr {
  std::variant<asio::ip::address, std::string> host;
  std::uint16_t port = 0;
};

// An IPv4 literal, else an IPv6 literal (no brackets), else nothing.
std::optional<asio::ip::address> parse_ip_literal(std::string_view text);

// The target for `host`: its IP address if it is a literal, else a domain name.
// A name longer than 255 bytes throws InvalidTargetAddress("overlong domain").
TargetAddr make_target(std::string_view host, std::uint16_t port);

// Method selection: version 5, one method, "no authentication".
inline constexpr std::array<std::uint8_t, 3> kGreeting = {0x05, 0x01, 0x00};
// Checks the proxy's two-byte method choice.
void check_method_reply(std::span<const std::uint8_t, 2> reply);

// The CONNECT request for `target`.
std::vector<std::uint8_t> connect_request(const TargetAddr& target);

// Checks the first four bytes of the reply (version, reserved byte, reply code) and
// returns the bound address type (1, 3 or 4) that follows.
std::uint8_t check_reply_head(std::span<const std::uint8_t, 4> head);
// Bytes of the bound address and port after the head, for types 1 and 4. For type 3
// the driver reads a length byte, that many name bytes (checked with
// check_bound_name), then the 2-byte port.
std::size_t bound_address_length(std::uint8_t type);
// Checks a bound domain name.
void check_bound_name(std::span<const std::uint8_t> name);

}  // namespace kv::proxy
