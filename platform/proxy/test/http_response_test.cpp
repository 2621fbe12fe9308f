/*
 * Checks check_connect_response against a table of whole response texts, each expecting "ok" or
 * the rendering of the HttpError it throws. The table covers accepted proxy replies, non-200
 * codes, a bad version, status, header name or value, a stray CR, a response with no status line,
 * and the header count limit, which the with_headers cases place at 16 accepted and 17 refused.
 */
#include "proxy/http_response.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kv::proxy {
namespace {

// "ok", or the rendering of the failure.
std::string outcome(const std::string& text) {
  // Only HttpError becomes a string; any other exception leaves the test.
  try {
    check_connect_response(text);
    return "ok";
  } catch (const HttpError& e) {
    return e.debug();
  }
}

// Builds a 200 response with n headers named X-0 up to X-(n-1), each with value "v", then the
// blank line; with_headers(2) adds "X-0: v\r\n" and "X-1: v\r\n".
std::string with_headers(int n) {
  std::string text = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < n; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
  return text + "\r\n";
}

}  // namespace

TEST(HttpResponse, ConnectOutcomes) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"HTTP/1.0 200 Connection established\r\nProxy-agent: tinyproxy/1.11.1\r\n\r\n", "ok"},
      {"HTTP/1.1 200 Any reason at all\r\n\r\n", "ok"},
      {"HTTP/1.1 200\r\n\r\n", "ok"},
      {"\r\nHTTP/1.1 200 OK\r\n\r\n", "ok"},  // empty lines before the status line
      {"HTTP/1.1 200 OK\n\r\n", "ok"},
      {"HTTP/1.1 200 OK\r\nX:\r\nY: \t a b \r\n\r\n", "ok"},
      {"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n", "HttpCode200(407)"},
      {"HTTP/1.1 500 \r\n\r\n", "HttpCode200(500)"},
      {"HTTP/2 200\r\n\r\n", "HttpParseError(Version)"},
      {"HTTP/1.2 200 OK\r\n\r\n", "HttpParseError(Version)"},
      {"HTTP/1.1\r\n\r\n", "HttpParseError(Version)"},
      {"SSH-2.0-OpenSSH_9.2\r\n\r\n", "HttpParseError(Version)"},
      {"HTTP/1.1 20x OK\r\n\r\n", "HttpParseError(Status)"},
      {"HTTP/1.1  200 OK\r\n\r\n", "HttpParseError(Status)"},
      {"HTTP/1.1 2000 OK\r\n\r\n", "HttpParseError(Status)"},
      {"HTTP/1.1 200 O\x01K\r\n\r\n", "HttpParseError(Status)"},
      {"HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n", "HttpParseError(HeaderName)"},
      {"HTTP/1.1 200 OK\r\n: x\r\n\r\n", "HttpParseError(HeaderName)"},
      {"HTTP/1.1 200 OK\r\n folded\r\n\r\n", "HttpParseError(HeaderName)"},
      {"HTTP/1.1 200 OK\r\nX: a\x7f\r\n\r\n", "HttpParseError(HeaderValue)"},
      {"HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n", "HttpParseError(HeaderValue)"},
      {"HTTP/1.1 200 OK\r\nX: a\r\n\rX\r\n\r\n", "HttpParseError(NewLine)"},
      {"\r\n\r\n", "NoHttpCode"},
      {with_headers(16), "ok"},
      {with_headers(17), "HttpParseError(TooManyHeaders)"},
  };
  // The input text is printed with a failing comparison, so the failing case can be identified.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.text;
}

}  // namespace kv::proxy
