// Parses a proxy's response header as HTTP/1.x with room for 16 header fields, and
// decides the CONNECT outcome. Thread-agnostic, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "proxy/http_error.hpp"

namespace kv::proxy {

struct ParsedResponse {
  // Set once the status line got that far, also when the text ended early.
  std::optional<std::uint16_t> code;
  // The header ended (its blank line was reached).
  bool complete = false;
};

inline constexpr std::size_t kMaxResponseHeaders = 16;

// Throws HttpError(HttpParseError(kind)) for a malformed header.
ParsedResponse parse_response(std::string_view text);

// The CONNECT outcome of a whole header: returns for status 200, otherwise throws
// HttpParseError(kind), NoHttpCode or HttpCode200(code).
void check_connect_response(std::string_view text);

}  // namespace kv::proxy
