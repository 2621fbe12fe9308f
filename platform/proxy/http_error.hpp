// The HTTP CONNECT client's failure value. Its debug() is the text JavaScript sees:
//   IoError(<io debug>)  HttpParseError(Version)  MaximumResponseHeaderLengthExceeded("...")
//   EndOfFile  NoHttpCode  HttpCode200(407)
// Thrown as an exception by the client; thread-agnostic value type.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "error/io_error.hpp"

namespace kv::proxy {

// Why a response header could not be parsed.
enum class HttpParseKind { HeaderName, HeaderValue, NewLine, Status, Token, TooManyHeaders, Version };

std::string_view parse_kind_name(HttpParseKind kind);

class HttpError : public std::exception {
 public:
  enum class Case { IoError, HttpParseError, MaximumResponseHeaderLengthExceeded, EndOfFile, NoHttpCode, HttpCode200 };

  static HttpError io(err::IoError error);
  static HttpError parse(HttpParseKind kind);
  static HttpError header_too_long(std::string text_so_far);
  static HttpError end_of_file();
  static HttpError no_http_code();
  static HttpError status(std::uint16_t code);

  Case kind() const { return case_; }

  std::string debug() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  explicit HttpError(Case c) : case_(c) {}
  HttpError&& done() &&;

  Case case_;
  err::IoError io_;
  HttpParseKind parse_kind_ = HttpParseKind::Version;
  std::uint16_t code_ = 0;
  std::string text_;
  std::string what_;
};

}  // namespace kv::proxy
