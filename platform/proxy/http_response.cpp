#include "proxy/http_response.hpp"

namespace kv::proxy {

namespace {

// token characters of RFC 9110 (tchar)
bool is_token(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

// field-value and reason-phrase characters: HTAB, SP, VCHAR, obs-text
bool is_text(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7F); }

struct Partial {};  // the text ended before the parser was done

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool at_end() const { return pos_ >= s_.size(); }
  unsigned char peek() const {
    if (at_end()) throw Partial{};
    return static_cast<unsigned char>(s_[pos_]);
  }
  unsigned char next() {
    const unsigned char c = peek();
    ++pos_;
    return c;
  }
  std::string_view rest() const { return s_.substr(pos_); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

[[noreturn]] void fail(HttpParseKind kind) { throw HttpError::parse(kind); }

// Empty lines before the status line are tolerated.
void skip_empty_lines(Cursor& c) {
  for (;;) {
    const unsigned char b = c.peek();
    if (b == '\r') {
      c.next();
      if (c.next() != '\n') fail(HttpParseKind::NewLine);
    } else if (b == '\n') {
      c.next();
    } else {
      return;
    }
  }
}

void parse_version(Cursor& c) {
  static constexpr std::string_view kPrefix = "HTTP/1.";
  const std::string_view rest = c.rest();
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    if (i >= rest.size()) throw Partial{};
    if (rest[i] != kPrefix[i]) fail(HttpParseKind::Version);
  }
  if (rest.size() <= kPrefix.size()) throw Partial{};
  const char minor = rest[kPrefix.size()];
  if (minor != '0' && minor != '1') fail(HttpParseKind::Version);
  for (std::size_t i = 0; i <= kPrefix.size(); ++i) c.next();
}

std::uint16_t parse_code(Cursor& c) {
  std::uint16_t code = 0;
  for (int i = 0; i < 3; ++i) {
    const unsigned char d = c.next();
    if (d < '0' || d > '9') fail(HttpParseKind::Status);
    code = static_cast<std::uint16_t>(code * 10 + (d - '0'));
  }
  return code;
}

void parse_reason(Cursor& c) {
  for (;;) {
    const unsigned char b = c.next();
    if (b == '\r') {
      if (c.next() != '\n') fail(HttpParseKind::Status);
      return;
    }
    if (b == '\n') return;
    if (!is_text(b)) fail(HttpParseKind::Status);
  }
}

// A header's name, whose first character `first` has been peeked at, through its colon.
void parse_header_name(Cursor& c, unsigned char first) {
  if (!is_token(first)) fail(HttpParseKind::HeaderName);
  while (true) {
    const unsigned char b = c.next();
    if (b == ':') return;
    if (!is_token(b)) fail(HttpParseKind::HeaderName);
  }
}

// A header's value: leading blanks skipped, then text up to the line end.
void parse_header_value(Cursor& c) {
  unsigned char b = 0;
  do {
    b = c.next();
  } while (b == ' ' || b == '\t');
  while (true) {
    if (b == '\r') {
      if (c.next() != '\n') fail(HttpParseKind::HeaderValue);
      return;
    }
    if (b == '\n') return;
    if (!is_text(b)) fail(HttpParseKind::HeaderValue);
    b = c.next();
  }
}

// True (and the line read) when the next line is the blank one that ends the header.
bool take_blank_line(Cursor& c) {
  const unsigned char b = c.peek();
  if (b == '\r') {
    c.next();
    if (c.next() != '\n') fail(HttpParseKind::NewLine);
    return true;
  }
  if (b == '\n') {
    c.next();
    return true;
  }
  return false;
}

// Returns when the blank line that ends the header has been read.
void parse_headers(Cursor& c) {
  for (std::size_t count = 0;; ++count) {
    if (take_blank_line(c)) return;
    if (count == kMaxResponseHeaders) fail(HttpParseKind::TooManyHeaders);
    parse_header_name(c, c.peek());
    parse_header_value(c);
  }
}

}  // namespace

ParsedResponse parse_response(std::string_view text) {
  ParsedResponse out;
  Cursor c(text);
  try {
    skip_empty_lines(c);
    parse_version(c);
    if (c.next() != ' ') fail(HttpParseKind::Version);
    out.code = parse_code(c);
    const unsigned char b = c.next();
    if (b == ' ') {
      parse_reason(c);
    } else if (b == '\r') {
      if (c.next() != '\n') fail(HttpParseKind::Status);
    } else if (b != '\n') {
      fail(HttpParseKind::Status);
    }
    parse_headers(c);
    out.complete = true;
  } catch (const Partial&) {
  }
  return out;
}

void check_connect_response(std::string_view text) {
  const ParsedResponse parsed = parse_response(text);
  if (!parsed.code) throw HttpError::no_http_code();
  if (*parsed.code != 200) throw HttpError::status(*parsed.code);
}

}  // namespace kv::proxy
