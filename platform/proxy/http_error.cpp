/*
 * Builds each HttpError with its debug text, either a bare case name or the case name with one
 * argument through err::tuple. For example, parse(HttpParseKind::Version) gives
 * HttpParseError(Version) and status(407) gives HttpCode200(407).
 */
#include "proxy/http_error.hpp"

#include "error/debug.hpp"

namespace kv::proxy {

std::string_view parse_kind_name(HttpParseKind kind) {
  switch (kind) {
    case HttpParseKind::HeaderName: return "HeaderName";
    case HttpParseKind::HeaderValue: return "HeaderValue";
    case HttpParseKind::NewLine: return "NewLine";
    case HttpParseKind::Status: return "Status";
    case HttpParseKind::Token: return "Token";
    case HttpParseKind::TooManyHeaders: return "TooManyHeaders";
    case HttpParseKind::Version: return "Version";
  }
  // Reached only for a value outside the enumerators.
  return "Version";
}

HttpError HttpError::io(const err::IoError& error) {
  // The argument is the I/O error's own debug text, nested as it is.
  return HttpError(Case::IoError, err::tuple("IoError", {error.debug()}));
}

HttpError HttpError::parse(HttpParseKind kind) {
  return HttpError(Case::HttpParseError, err::tuple("HttpParseError", {parse_kind_name(kind)}));
}

HttpError HttpError::header_too_long(const std::string& text_so_far) {
  // The header text goes through err::quote, so its CR LF pairs show up escaped as \r\n.
  return HttpError(Case::MaximumResponseHeaderLengthExceeded,
                   err::tuple("MaximumResponseHeaderLengthExceeded", {err::quote(text_so_far)}));
}

HttpError HttpError::end_of_file() { return HttpError(Case::EndOfFile, "EndOfFile"); }
HttpError HttpError::no_http_code() { return HttpError(Case::NoHttpCode, "NoHttpCode"); }

HttpError HttpError::status(std::uint16_t code) {
  return HttpError(Case::HttpCode200, err::tuple("HttpCode200", {std::to_string(code)}));
}

}  // namespace kv::proxy
