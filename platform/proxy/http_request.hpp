// The bytes of an HTTP/1.1 CONNECT request for host:port, without proxy
// authentication. The host is written as given: no escaping, no brackets around an
// IPv6 address. Thread-agnostic.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kv::proxy {

std::string connect_request(std::string_view host, std::uint16_t port);

}  // namespace kv::proxy
