// SFTP's wire encoding (the SSH data types of RFC 4251: big-endian u32 and u64,
// length-prefixed strings). WireReader checks every length against what is left and
// throws Error UnexpectedBehavior("Bad message: only N bytes remaining, but M
// requested") when a field runs past the end. PacketWriter builds one whole packet,
// its 4-byte length field included.
// Thread-agnostic: plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::sftp {

class WireReader {
 public:
  explicit WireReader(std::span<const std::uint8_t> data) : data_(data) {}

  std::uint8_t u8();
  std::uint32_t u32();
  std::uint64_t u64();
  // A string's bytes, as a view into the data.
  std::span<const std::uint8_t> bytes();
  std::string text();

  std::size_t remaining() const { return data_.size() - pos_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

 private:
  std::span<const std::uint8_t> take(std::size_t n);
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class PacketWriter {
 public:
  // A packet of `type`; the 4-byte length is filled in by finish().
  explicit PacketWriter(std::uint8_t type, std::size_t reserve = 64);

  PacketWriter& u32(std::uint32_t v);
  PacketWriter& u64(std::uint64_t v);
  PacketWriter& bytes(std::span<const std::uint8_t> s);
  PacketWriter& text(std::string_view s);

  // The whole packet, length field included.
  std::vector<std::uint8_t> finish() &&;

 private:
  std::vector<std::uint8_t> buf_;
};

}  // namespace kv::sftp
