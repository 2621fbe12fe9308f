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
  return "Version";
}

HttpError&& HttpError::done() && {
  what_ = debug();
  return std::move(*this);
}

HttpError HttpError::io(err::IoError error) {
  HttpError e(Case::IoError);
  e.io_ = std::move(error);
  return std::move(e).done();
}

HttpError HttpError::parse(HttpParseKind kind) {
  HttpError e(Case::HttpParseError);
  e.parse_kind_ = kind;
  return std::move(e).done();
}

HttpError HttpError::header_too_long(std::string text_so_far) {
  HttpError e(Case::MaximumResponseHeaderLengthExceeded);
  e.text_ = std::move(text_so_far);
  return std::move(e).done();
}

HttpError HttpError::end_of_file() { return HttpError(Case::EndOfFile).done(); }
HttpError HttpError::no_http_code() { return HttpError(Case::NoHttpCode).done(); }

HttpError HttpError::status(std::uint16_t code) {
  HttpError e(Case::HttpCode200);
  e.code_ = code;
  return std::move(e).done();
}

std::string HttpError::debug() const {
  switch (case_) {
    case Case::IoError: return err::tuple("IoError", {io_.debug()});
    case Case::HttpParseError: return err::tuple("HttpParseError", {parse_kind_name(parse_kind_)});
    case Case::MaximumResponseHeaderLengthExceeded:
      return err::tuple("MaximumResponseHeaderLengthExceeded", {err::quote(text_)});
    case Case::EndOfFile: return "EndOfFile";
    case Case::NoHttpCode: return "NoHttpCode";
    case Case::HttpCode200: return err::tuple("HttpCode200", {std::to_string(code_)});
  }
  return {};
}

}  // namespace kv::proxy
