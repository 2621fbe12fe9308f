/*
 * Builds the request text. For host ::1 and port 22, the authority "::1:22" fills both the request
 * line and the Host field.
 */
#include "proxy/http_request.hpp"

namespace kv::proxy {

std::string connect_request(std::string_view host, std::uint16_t port) {
  std::string authority(host);
  authority += ':';
  authority += std::to_string(port);
  std::string out;
  // The fixed text is 59 bytes, so 64 extra covers it.
  out.reserve(2 * authority.size() + 64);
  out += "CONNECT ";
  out += authority;
  out += " HTTP/1.1\r\nHost: ";
  out += authority;
  out += "\r\nProxy-Connection: Keep-Alive\r\n\r\n";
  return out;
}

}  // namespace kv::proxy
