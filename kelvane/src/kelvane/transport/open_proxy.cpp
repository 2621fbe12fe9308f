#include "kelvane/frame/node_error.hpp"
#include "kelvane/transport/address.hpp"
#include "kelvane/transport/open.hpp"
#include "proxy/http_connect.hpp"
#include "proxy/socks5_connect.hpp"
#include "proxy/socks_error.hpp"
#include "runtime/blocking.hpp"
#include "stream/socket_stream.hpp"

namespace kelvane::transport {

namespace {

// The proxy's addresses: an IP literal as is, otherwise the resolver's answer.
asio::awaitable<std::vector<asio::ip::tcp::endpoint>> proxy_endpoints(const std::string& host, std::uint16_t port) {
  if (auto ip = kv::proxy::parse_ip_literal(host)) co_return std::vector{asio::ip::tcp::endpoint(*ip, port)};
  // By reference: the caller's frame outlives the lookup.
  co_return co_await kv::rt::run_blocking([&host, port] { return lookup_host(host, port); });
}

}  // namespace

asio::awaitable<std::unique_ptr<TransportStream>> open_http_proxy(std::string proxy_host, std::uint16_t proxy_port,
                                                                  std::string target_host, std::uint16_t target_port) {
  std::optional<asio::ip::tcp::socket> socket;
  std::optional<NodeError> failure;
  try {
    socket.emplace(co_await connect_first(co_await proxy_endpoints(proxy_host, proxy_port)));
    set_nodelay(*socket);
  } catch (const kv::stream::StreamError& e) {
    failure.emplace(Status::GenericFailure, e.error().display());
  }
  if (failure) throw *failure;

  kv::stream::SocketStream proxy(std::move(*socket));
  auto rest = co_await kv::proxy::http_connect(proxy, target_host, target_port);
  co_return TransportStream::socket(release_descriptor(proxy.socket()), std::move(rest));
}

asio::awaitable<std::unique_ptr<TransportStream>> open_socks_proxy(std::string proxy_host, std::uint16_t proxy_port,
                                                                   std::string target_host, std::uint16_t target_port) {
  using kv::proxy::SocksError;
  // The target is checked before anything touches the network.
  kv::proxy::TargetAddr target = kv::proxy::make_target(target_host, target_port);

  // Every failure of this factory is the SOCKS client's, a failed lookup included.
  std::vector<asio::ip::tcp::endpoint> endpoints;
  std::optional<SocksError> lookup_failure;
  try {
    endpoints = co_await proxy_endpoints(proxy_host, proxy_port);
  } catch (const kv::stream::StreamError& e) {
    lookup_failure.emplace(SocksError::io(e.error()));
  }
  if (lookup_failure) throw *lookup_failure;
  if (endpoints.empty()) throw SocksError(SocksError::Case::ProxyServerUnreachable);

  // Only the first address is tried; why it failed is not reported.
  std::optional<asio::ip::tcp::socket> socket;
  try {
    socket.emplace(co_await connect_to(endpoints.front()));
  } catch (const kv::stream::StreamError&) {
  }
  if (!socket) throw SocksError(SocksError::Case::ProxyServerUnreachable);

  kv::stream::SocketStream proxy(std::move(*socket));
  co_await kv::proxy::socks5_handshake(proxy, target);
  co_return TransportStream::socks_proxy(release_descriptor(proxy.socket()), std::move(target));
}

}  // namespace kelvane::transport
