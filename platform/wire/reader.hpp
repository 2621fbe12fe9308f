// A reader of the SSH wire types (RFC 4251 section 5) over a byte span: every read checks
// what is left first and throws wire::Error (Truncated, Mpint, Trailing) instead of
// reading past the end. Strings come back as views into the input. Header-inline: it
// sits on the per-packet paths.
// Thread-agnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/endian.hpp"
#include "wire/error.hpp"

namespace kv::wire {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) noexcept : in_(in) {}

  std::uint8_t u8() { return raw(1)[0]; }
  bool boolean() { return u8() != 0; }
  std::uint32_t u32() { return load_u32(raw(4).data()); }
  std::uint64_t u64() { return load_u64(raw(8).data()); }
  // A string's bytes.
  std::span<const std::uint8_t> bytes() { return raw(u32()); }
  // A string's bytes as text (any bytes).
  std::string_view text() {
    const auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  std::string string() { return std::string(text()); }
  // An mpint that must not be negative: its magnitude, big-endian, without the sign byte
  // (empty for zero). Refuses negative numbers and superfluous leading bytes.
  std::span<const std::uint8_t> mpint_unsigned() {
    const auto s = bytes();
    if (s.empty()) return s;
    if (s[0] & 0x80) detail::raise(Error::mpint());
    if (s[0] == 0) {
      // A zero byte is only there to keep a set top bit from reading as a sign.
      if (s.size() == 1 || !(s[1] & 0x80)) detail::raise(Error::mpint());
      return s.subspan(1);
    }
    return s;
  }
  // A name-list split at its commas (an empty string gives no names).
  std::vector<std::string> name_list() {
    std::vector<std::string> out;
    std::string_view all = text();
    while (!all.empty()) {
      const auto comma = all.find(',');
      out.emplace_back(all.substr(0, comma));
      if (comma == std::string_view::npos) break;
      all.remove_prefix(comma + 1);
    }
    return out;
  }
  // The next n bytes.
  std::span<const std::uint8_t> raw(std::size_t n) {
    if (n > remaining()) detail::raise(Error::truncated(n, remaining()));
    const auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  // Everything left.
  std::span<const std::uint8_t> rest() noexcept {
    const auto out = in_.subspan(pos_);
    pos_ = in_.size();
    return out;
  }

  std::size_t remaining() const noexcept { return in_.size() - pos_; }
  bool empty() const noexcept { return pos_ == in_.size(); }
  std::size_t position() const noexcept { return pos_; }
  // Refuses bytes after the last field (Trailing).
  void finish() const {
    if (!empty()) detail::raise(Error::trailing(remaining()));
  }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace kv::wire
