/*
 * Renders values as text for error debugging. quote turns a string into a double-quoted literal
 * with escapes, and byte_list prints decimal bytes. tuple and record join already rendered field
 * texts under a name. The two record overloads and tuple share templates that accept any range of
 * texts or of key/value pairs.
 */
#include "error/debug.hpp"

#include <cstdio>

#include "error/utf8.hpp"

namespace kv::err {
namespace {

void append_hex_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
  out += buf;
}

}  // namespace

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // i advances by one for an escaped byte and by the whole sequence length for valid UTF-8, so a
  // multi-byte character is never split.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        ++i;
        // This continue applies to the enclosing for loop, skipping the control-character and
        // UTF-8 checks below.
        continue;
      case '\\':
        out += "\\\\";
        ++i;
        continue;
      case '\n':
        out += "\\n";
        ++i;
        continue;
      case '\r':
        out += "\\r";
        ++i;
        continue;
      case '\t':
        out += "\\t";
        ++i;
        continue;
      case '\0':
        out += "\\0";
        ++i;
        continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, c);
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      // Not UTF-8: show the raw byte rather than guessing a character.
      char buf[8];
      // Upper-case, two digits, so the byte 0xFF shows as \xFF.
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++i;
      continue;
    }
    out.append(text.substr(i, len));
    i += len;
  }
  out.push_back('"');
  return out;
}

std::string byte_list(std::span<const std::uint8_t> bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += "]";
  return out;
}

namespace {
template <typename Range>
std::string tuple_impl(std::string_view name, const Range& fields) {
  std::string out(name);
  out += "(";
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ", ";
    first = false;
    out += f;
  }
  out += ")";
  return out;
}

template <typename Range>
std::string record_impl(std::string_view name, const Range& fields) {
  std::string out(name);
  // With no fields the result is the bare name, "Name", whereas tuple with no fields gives
  // "Name()".
  if (std::begin(fields) == std::end(fields)) return out;
  out += " { ";
  bool first = true;
  for (const auto& [k, v] : fields) {
    if (!first) out += ", ";
    first = false;
    out += k;
    out += ": ";
    out += v;
  }
  out += " }";
  return out;
}
}  // namespace

std::string tuple(std::string_view name, std::initializer_list<std::string_view> fields) {
  return tuple_impl(name, fields);
}
std::string record(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  return record_impl(name, fields);
}
std::string record(std::string_view name, const std::vector<std::pair<std::string, std::string>>& fields) {
  return record_impl(name, fields);
}

}  // namespace kv::err
