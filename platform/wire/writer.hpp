// A writer of the SSH wire types (RFC 4251 section 5), appending to a byte vector it owns.
// A string longer than its 32-bit length field can say throws wire::Error Overflow.
// Header-inline: it sits on the per-packet paths.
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

class Writer {
 public:
  Writer() = default;
  // A message that starts with its message number.
  explicit Writer(std::uint8_t message) { u8(message); }

  Writer& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Writer& boolean(bool v) { return u8(v ? 1 : 0); }
  Writer& u32(std::uint32_t v) {
    std::uint8_t b[4];
    store_u32(b, v);
    return raw(b);
  }
  Writer& u64(std::uint64_t v) {
    std::uint8_t b[8];
    store_u64(b, v);
    return raw(b);
  }
  Writer& string(std::span<const std::uint8_t> bytes) { return length(bytes.size()).raw(bytes); }
  Writer& string(std::string_view text) {
    return string(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // An mpint from an unsigned big-endian magnitude: leading zero bytes are dropped, and a
  // sign byte is added when the top bit is set.
  Writer& mpint_unsigned(std::span<const std::uint8_t> magnitude) {
    while (!magnitude.empty() && magnitude[0] == 0) magnitude = magnitude.subspan(1);
    const bool sign_byte = !magnitude.empty() && (magnitude[0] & 0x80);
    length(magnitude.size() + (sign_byte ? 1 : 0));
    if (sign_byte) u8(0);
    return raw(magnitude);
  }
  // A name-list: the names joined with commas, as one string.
  template <typename Range>
  Writer& name_list(const Range& names) {
    std::string joined;
    for (const auto& n : names) {
      if (!joined.empty()) joined.push_back(',');
      joined.append(std::string_view(n));
    }
    return string(std::string_view(joined));
  }
  Writer& raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  void reserve(std::size_t n) { out_.reserve(n); }

  std::vector<std::uint8_t>& bytes() noexcept { return out_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return out_; }
  std::vector<std::uint8_t> take() noexcept { return std::move(out_); }

 private:
  Writer& length(std::size_t n) {
    if (n > UINT32_MAX) detail::raise(Error::overflow());
    return u32(static_cast<std::uint32_t>(n));
  }
  std::vector<std::uint8_t> out_;
};

}  // namespace kv::wire
