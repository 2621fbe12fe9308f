/*
 * Encodes and checks SOCKS5 messages without I/O. make_target chooses between an IP address and a
 * domain name, and connect_request encodes that choice. The check functions turn the proxy's reply
 * bytes into a return or a SocksError, in the order the driver reads them.
 */
#include "proxy/socks5.hpp"

#include <arpa/inet.h>

#include "error/utf8.hpp"
#include "proxy/socks_error.hpp"

namespace kv::proxy {

using C = SocksError::Case;

std::optional<asio::ip::address> parse_ip_literal(std::string_view text) {
  const std::string s(text);  // NUL-terminated for inet_pton; an embedded NUL fails both
  if (s.find('\0') != std::string::npos) return std::nullopt;
  asio::ip::address_v4::bytes_type v4;
  // inet_pton returns 1 only when the whole text is a literal of that family.
  if (inet_pton(AF_INET, s.c_str(), v4.data()) == 1) return asio::ip::address(asio::ip::address_v4(v4));
  asio::ip::address_v6::bytes_type v6;
  if (inet_pton(AF_INET6, s.c_str(), v6.data()) == 1) return asio::ip::address(asio::ip::address_v6(v6));
  return std::nullopt;
}

TargetAddr make_target(std::string_view host, std::uint16_t port) {
  if (auto ip = parse_ip_literal(host)) return TargetAddr{*ip, port};
  // The name's length goes into one byte of the request, so 255 is the most it can carry.
  if (host.size() > 255) throw SocksError::invalid_target_address("overlong domain");
  return TargetAddr{std::string(host), port};
}

void check_method_reply(std::span<const std::uint8_t, 2> reply) {
  if (reply[0] != 0x05) throw SocksError(C::InvalidResponseVersion);
  switch (reply[1]) {
    case 0x00: return;
    case 0x02: throw SocksError(C::AuthorizationRequired);
    case 0xFF: throw SocksError(C::NoAcceptableAuthMethods);
    default: throw SocksError(C::UnknownAuthMethod);
  }
}

std::vector<std::uint8_t> connect_request(const TargetAddr& target) {
  // These are version 5, command 1 (CONNECT) and reserved 0; the address type byte follows.
  std::vector<std::uint8_t> out = {0x05, 0x01, 0x00};
  if (const auto* ip = std::get_if<asio::ip::address>(&target.host)) {
    if (ip->is_v4()) {
      out.push_back(0x01);
      const auto b = ip->to_v4().to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    } else {
      out.push_back(0x04);
      const auto b = ip->to_v6().to_bytes();
      out.insert(out.end(), b.begin(), b.end());
    }
  } else {
    const auto& name = std::get<std::string>(target.host);
    out.push_back(0x03);
    // make_target keeps names to 255 bytes, so for targets it builds the length fits this byte.
    out.push_back(static_cast<std::uint8_t>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
  }
  // The port goes big-endian: 443 becomes 0x01 0xBB.
  out.push_back(static_cast<std::uint8_t>(target.port >> 8));
  out.push_back(static_cast<std::uint8_t>(target.port & 0xFF));
  return out;
}

std::uint8_t check_reply_head(std::span<const std::uint8_t, 4> head) {
  // Version and reserved byte are checked before the reply code, so a bad version is reported over
  // a failure code.
  if (head[0] != 0x05) throw SocksError(C::InvalidResponseVersion);
  if (head[2] != 0x00) throw SocksError(C::InvalidReservedByte);
  switch (head[1]) {
    case 0: break;
    case 1: throw SocksError(C::GeneralSocksServerFailure);
    case 2: throw SocksError(C::ConnectionNotAllowedByRuleset);
    case 3: throw SocksError(C::NetworkUnreachable);
    case 4: throw SocksError(C::HostUnreachable);
    case 5: throw SocksError(C::ConnectionRefused);
    case 6: throw SocksError(C::TtlExpired);
    case 7: throw SocksError(C::CommandNotSupported);
    case 8: throw SocksError(C::AddressTypeNotSupported);
    default: throw SocksError(C::UnknownError);
  }
  // The address type is looked at only after a success code.
  if (head[3] != 1 && head[3] != 3 && head[3] != 4) throw SocksError(C::UnknownAddressType);
  return head[3];
}

// Type 1 is 4 address bytes plus 2 port bytes, 6 in all; any other type gets 16 plus 2, 18.
std::size_t bound_address_length(std::uint8_t type) { return type == 1 ? 4 + 2 : 16 + 2; }

void check_bound_name(std::span<const std::uint8_t> name) {
  if (!err::is_utf8({reinterpret_cast<const char*>(name.data()), name.size()})) {
    throw SocksError::invalid_target_address("not a valid UTF-8 string");
  }
}

}  // namespace kv::proxy
