// The SSH wire types (RFC 4251 section 5): a Reader over a byte span whose every read
// checks the remaining length first and throws EncodingError (Length for a short input,
// MpintEncoding for a non-canonical mpint, CharacterEncoding for text that is not UTF-8,
// TrailingData from finish()), and a Writer appending to a byte vector.
// Thread-agnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::keys {

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t u8();
  bool boolean();
  std::uint32_t u32();
  std::uint64_t u64();
  // A string's bytes, as a view into the input.
  std::span<const std::uint8_t> string();
  // A string as text (any bytes); utf8() also requires valid UTF-8.
  std::string_view string_view();
  std::string utf8();
  // An mpint that must be non-negative: its magnitude, big-endian, without the sign
  // byte (empty for zero). Refuses negative numbers and superfluous leading bytes.
  std::span<const std::uint8_t> mpint_unsigned();
  // A name-list: comma-separated ASCII names (empty string: no names).
  std::vector<std::string> name_list();
  // n raw bytes.
  std::span<const std::uint8_t> raw(std::size_t n);

  std::size_t remaining() const { return data_.size() - pos_; }
  bool empty() const { return remaining() == 0; }
  std::size_t position() const { return pos_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }
  // Throws TrailingData { remaining } unless everything was read.
  void finish() const;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::vector<std::uint8_t> initial) : out_(std::move(initial)) {}

  Writer& u8(std::uint8_t v);
  Writer& boolean(bool v) { return u8(v ? 1 : 0); }
  Writer& u32(std::uint32_t v);
  Writer& u64(std::uint64_t v);
  Writer& string(std::span<const std::uint8_t> bytes);
  Writer& string(std::string_view text);
  // An mpint from an unsigned big-endian magnitude (leading zero bytes are dropped, a
  // sign byte is added when the top bit is set).
  Writer& mpint_unsigned(std::span<const std::uint8_t> magnitude);
  Writer& name_list(std::span<const std::string> names);
  Writer& raw(std::span<const std::uint8_t> bytes);

  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

}  // namespace kv::keys
