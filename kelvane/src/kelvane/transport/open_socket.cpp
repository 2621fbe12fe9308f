/*
 * Connects to one "host:port" or socket-address literal, trying its addresses in order, and
 * returns the socket's descriptor as a socket stream; StreamError becomes NodeError
 * GenericFailure.
 */
#include "kelvane/frame/node_error.hpp"
#include "kelvane/transport/address.hpp"
#include "kelvane/transport/open.hpp"
#include "runtime/blocking.hpp"

namespace kelvane::transport {

asio::awaitable<std::unique_ptr<TransportStream>> open_socket(std::string address) {
  std::optional<NodeError> failure;
  try {
    std::vector<asio::ip::tcp::endpoint> endpoints;
    // A literal skips the resolver entirely; anything else goes to lookup_address on the blocking
    // pool.
    if (auto literal = parse_socket_address(address)) {
      endpoints.push_back(*literal);
    } else {
      // By reference: this frame outlives the lookup.
      endpoints = co_await kv::rt::run_blocking([&address] { return lookup_address(address); });
    }
    auto socket = co_await connect_first(endpoints);
    set_nodelay(socket);
    co_return TransportStream::socket(release_descriptor(socket));
  } catch (const kv::stream::StreamError& e) {
    failure.emplace(Status::GenericFailure, e.error().display());
  }
  // Reached only through the catch, because every successful path has already returned at
  // co_return.
  throw *failure;
}

}  // namespace kelvane::transport
