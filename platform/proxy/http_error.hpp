// The HTTP CONNECT client's failure value. Its debug() is the text JavaScript sees:
//   IoError(<io debug>)  HttpParseError(Version)  MaximumResponseHeaderLengthExceeded("...")
//   EndOfFile  NoHttpCode  HttpCode200(407)
// Thrown as an exception by the client; thread-agnostic value type.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "error/io_error.hpp"

namespace kv::proxy {

// Why a response header could not be parsed.
enum class HttpParseKind { HeaderName, HeaderValue, NewLine, Status, Token, TooManyHeaders, Version };

std::string_view parse_kind_name(HttpParseKind kind);

class HttpError : public err::Error {
 public:
  enum class Case { IoError, HttpParseError, MaximumResponseHeaderLengthExceeded, EndOfFile, NoHttpCode, HttpCode200 };

  static HttpError io(const err::IoError& error);
  static HttpError parse(HttpParseKind kind);
  static HttpError header_too_long(const std::string& text_so_far);
  static HttpError end_of_file();
  static HttpError no_http_code();
  static HttpError status(std::uint16_t code);

  Case kind() const { return case_; }

 private:
  HttpError(Case c, std::string debug) : err::Error(err::Layer::Http, std::move(debug)), case_(c) {}

  Case case_;
};

}  // namespace kv::proxy
