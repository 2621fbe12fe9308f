/*
 * Decodes and encodes SSH wire values. Reader walks a borrowed byte span with a cursor, and every
 * typed read goes through raw(). raw() checks the length before advancing, so a failed read throws
 * and leaves the cursor where it was. Writer appends big-endian encodings to a vector it owns and
 * returns itself so calls chain. Strings, mpints and name-lists all sit on the 32-bit length
 * prefix handled by u32().
 */
#include "keys/wire.hpp"

#include <algorithm>

#include "error/utf8.hpp"
#include "keys/error.hpp"

namespace kv::keys {

std::span<const std::uint8_t> Reader::raw(std::size_t n) {
  // Comparing n with remaining(), instead of adding n to pos_, cannot overflow even for a length
  // near SIZE_MAX.
  if (n > remaining()) throw EncodingError::length();
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::uint8_t Reader::u8() { return raw(1)[0]; }

bool Reader::boolean() { return u8() != 0; }

std::uint32_t Reader::u32() {
  auto b = raw(4);
  // Big-endian: bytes 01 02 03 04 give 0x01020304.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint64_t Reader::u64() {
  // The high word is read in its own statement, because the order in which the operands of | are
  // evaluated is unspecified; this keeps the two reads in stream order.
  const std::uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::span<const std::uint8_t> Reader::string() {
  const std::uint32_t n = u32();
  return raw(n);
}

std::string_view Reader::string_view() {
  auto s = string();
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::string Reader::utf8() {
  const auto s = string_view();
  if (!err::is_utf8(s)) throw EncodingError::character_encoding();
  return std::string(s);
}

std::span<const std::uint8_t> Reader::mpint_unsigned() {
  auto s = string();
  if (s.empty()) return s;
  if (s[0] & 0x80) throw EncodingError::mpint_encoding();  // negative
  // For example, 00 80 is the canonical form of 0x80 and yields 80. A lone 00, or 00 7F, is
  // refused because no set top bit follows the zero.
  if (s[0] == 0) {
    // A zero byte is only there to keep a set top bit from reading as a sign.
    if (s.size() == 1 || !(s[1] & 0x80)) throw EncodingError::mpint_encoding();
    return s.subspan(1);
  }
  return s;
}

std::vector<std::string> Reader::name_list() {
  const auto s = string_view();
  std::vector<std::string> names;
  if (s.empty()) return names;
  for (char c : s) {
    // Every byte must be printable ASCII other than space (0x21..0x7E). Commas pass this check and
    // are split on below.
    if (static_cast<unsigned char>(c) > 0x7E || static_cast<unsigned char>(c) < 0x21) {
      throw EncodingError::character_encoding();
    }
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = s.find(',', start);
    // Consecutive commas give empty names: "a,,b" yields "a", "", "b".
    names.emplace_back(s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return names;
}

void Reader::finish() const {
  if (!empty()) throw EncodingError::trailing_data(remaining());
}

Writer& Writer::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

Writer& Writer::u32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  return raw(b);
}

Writer& Writer::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

Writer& Writer::string(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > UINT32_MAX) throw EncodingError::overflow();
  u32(static_cast<std::uint32_t>(bytes.size()));
  return raw(bytes);
}

Writer& Writer::string(std::string_view text) {
  return string(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Writer& Writer::mpint_unsigned(std::span<const std::uint8_t> magnitude) {
  while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  // A magnitude with its top bit set gets a leading zero byte so it does not read as negative: 80
  // is written as length 2, bytes 00 80. An all-zero input becomes the empty string.
  const bool sign_byte = !magnitude.empty() && (magnitude[0] & 0x80);
  if (magnitude.size() + (sign_byte ? 1 : 0) > UINT32_MAX) throw EncodingError::overflow();
  u32(static_cast<std::uint32_t>(magnitude.size() + (sign_byte ? 1 : 0)));
  if (sign_byte) u8(0);
  return raw(magnitude);
}

Writer& Writer::name_list(std::span<const std::string> names) {
  std::string joined;
  for (const auto& n : names) {
    if (!joined.empty()) joined.push_back(',');
    joined += n;
  }
  return string(std::string_view(joined));
}

Writer& Writer::raw(std::span<const std::uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  return *this;
}

}  // namespace kv::keys
