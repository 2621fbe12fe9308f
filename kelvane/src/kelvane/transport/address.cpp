/*
 * Parses socket-address and port text, resolves host names through getaddrinfo, and opens TCP
 * connections. A literal is parsed with parse_socket_address. A "host:port" name is handled by
 * lookup_address, which splits it at the last colon and calls lookup_host. The resulting endpoints
 * go to connect_first, which tries them in order, and set_nodelay is then applied to a connected
 * socket. The parsers report bad text as nullopt, while lookup and connection failures are thrown
 * as StreamError carrying an IoError.
 */
#include "kelvane/transport/address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>

#include "kelvane/transport/owned_fd.hpp"
#include "stream/byte_stream.hpp"

namespace kelvane::transport {

namespace {

using kv::err::ErrorKind;
using kv::err::IoError;
using kv::stream::StreamError;

[[noreturn]] void invalid_input(const char* message) {
  throw StreamError(IoError::with_message(ErrorKind::InvalidInput, message));
}

// Empty text counts as not digits, so an empty port or scope is refused.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // One leading '+' is accepted here only. For example, "+22" gives 22, while "65536" fails as
  // soon as the running value passes 65535.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing at each step keeps the running value at most 65535*10+9, well inside uint32.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<asio::ip::tcp::endpoint> parse_socket_address(std::string_view text) {
  // rfind takes the last colon, so for "[::1]:22" the host is "[::1]" and the port text is "22".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  // A literal's port is plain digits.
  if (!all_digits(port_text)) return std::nullopt;
  const auto port = parse_port(port_text);
  if (!port) return std::nullopt;
  // Only a bracketed host is read as IPv6. An unbracketed "::1:22" falls through to the IPv4 parse
  // and fails.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    unsigned long scope = 0;
    if (const auto pct = inner.find('%'); pct != std::string::npos) {
      const std::string scope_text = inner.substr(pct + 1);
      // The scope after '%' must be 1 to 10 digits no greater than 32 bits. For example,
      // "[fe80::1%2]:22" gives scope 2.
      if (!all_digits(scope_text) || scope_text.size() > 10) return std::nullopt;
      scope = std::stoul(scope_text);
      if (scope > 0xFFFFFFFFul) return std::nullopt;
      inner.resize(pct);
    }
    asio::ip::address_v6::bytes_type bytes;
    // An embedded NUL would make c_str() end early and hand inet_pton only the prefix, so such
    // text is refused first.
    if (inner.find('\0') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) {
      return std::nullopt;
    }
    return asio::ip::tcp::endpoint(asio::ip::address_v6(bytes, static_cast<asio::ip::scope_id_type>(scope)), *port);
  }
  const std::string v4(host);
  asio::ip::address_v4::bytes_type bytes;
  if (v4.find('\0') != std::string::npos || inet_pton(AF_INET, v4.c_str(), bytes.data()) != 1) return std::nullopt;
  return asio::ip::tcp::endpoint(asio::ip::address_v4(bytes), *port);
}

std::vector<asio::ip::tcp::endpoint> lookup_host(const std::string& host, std::uint16_t port) {
  // For the same reason as in the literal parser, an embedded NUL is refused because getaddrinfo
  // would see only the prefix.
  if (host.find('\0') != std::string::npos) invalid_input("file name contained an unexpected NUL byte");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // No service is given to getaddrinfo, so the caller's port is attached to every address found.
  const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  // EAI_SYSTEM means the reason is in errno, so it is reported as the OS error rather than as
  // gai_strerror text.
  if (rc == EAI_SYSTEM) throw StreamError(IoError::last_os_error());
  if (rc != 0) {
    throw StreamError(IoError::custom_text(ErrorKind::Uncategorized,
                                           std::string("failed to lookup address information: ") + gai_strerror(rc)));
  }
  std::vector<asio::ip::tcp::endpoint> out;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    // Other families are skipped, and the length check keeps the cast from reading past a shorter
    // sockaddr.
    if (ai->ai_family == AF_INET && ai->ai_addrlen >= sizeof(sockaddr_in)) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      out.emplace_back(asio::ip::address_v4(bytes), port);
    } else if (ai->ai_family == AF_INET6 && ai->ai_addrlen >= sizeof(sockaddr_in6)) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      // IPv6 results keep their scope id so link-local addresses stay usable.
      out.emplace_back(asio::ip::address_v6(bytes, sin6->sin6_scope_id), port);
    }
  }
  ::freeaddrinfo(found);
  // The vector is empty if no IPv4 or IPv6 address came back; connect_first then throws
  // InvalidInput.
  return out;
}

std::vector<asio::ip::tcp::endpoint> lookup_address(const std::string& address) {
  // Unlike parse_socket_address, brackets are not stripped: everything before the last colon goes
  // to getaddrinfo as it is.
  const auto colon = address.rfind(':');
  if (colon == std::string::npos) invalid_input("invalid socket address");
  const auto port = parse_port(std::string_view(address).substr(colon + 1));
  if (!port) invalid_input("invalid port value");
  return lookup_host(address.substr(0, colon), *port);
}

asio::awaitable<asio::ip::tcp::socket> connect_to(const asio::ip::tcp::endpoint& endpoint) {
  auto ex = co_await asio::this_coro::executor;
  // The descriptor is made close-on-exec and non-blocking before asio adopts it. OwnedFd holds it
  // until assign succeeds, and release then leaves it to the socket alone.
  OwnedFd fd(::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (!fd) throw StreamError(IoError::last_os_error());
  asio::ip::tcp::socket socket(ex);
  asio::error_code ec;
  socket.assign(endpoint.protocol(), fd.get(), ec);
  if (ec) throw StreamError(IoError::from(ec));
  fd.release();
  co_await socket.async_connect(endpoint, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw StreamError(IoError::from(ec));
  co_return socket;
}

asio::awaitable<asio::ip::tcp::socket> connect_first(const std::vector<asio::ip::tcp::endpoint>& endpoints) {
  // Only the last failure is kept and rethrown. With no endpoints, nothing is tried and
  // InvalidInput is thrown instead.
  std::optional<IoError> last;
  for (const auto& endpoint : endpoints) {
    try {
      co_return co_await connect_to(endpoint);
    } catch (const StreamError& e) {
      last = e.error();
    }
  }
  if (!last) invalid_input("could not resolve to any address");
  throw StreamError(*last);
}

void set_nodelay(asio::ip::tcp::socket& socket) {
  const int one = 1;
  // TCP_NODELAY turns off Nagle's algorithm, so small writes are sent without waiting to coalesce.
  if (::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
    throw StreamError(IoError::last_os_error());
  }
}

}  // namespace kelvane::transport
