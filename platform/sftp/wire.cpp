/*
 * Big-endian SSH field decoding and packet framing. WireReader reads fields in order through a
 * moving offset, and each read goes through take(), which checks the bounds before it advances.
 * PacketWriter appends fields after a 4-byte placeholder and the type byte, and finish() writes
 * the length into that placeholder.
 */
#include "sftp/wire.hpp"

#include "sftp/error.hpp"

namespace kv::sftp {

std::span<const std::uint8_t> WireReader::take(std::size_t n) {
  // The check comes before subspan, so a short buffer throws and pos_ stays where it was.
  if (n > remaining()) {
    throw Error::unexpected_behavior("Bad message: only " + std::to_string(remaining()) + " bytes remaining, but " +
                                     std::to_string(n) + " requested");
  }
  auto out = data_.subspan(pos_, n);
  pos_ += n;
  return out;
}

std::uint8_t WireReader::u8() { return take(1)[0]; }

std::uint32_t WireReader::u32() {
  auto b = take(4);
  // The most significant byte comes first, so the bytes 0, 0, 0, 19 give 19.
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

std::uint64_t WireReader::u64() {
  auto b = take(8);
  std::uint64_t v = 0;
  for (auto byte : b) v = (v << 8) | byte;
  return v;
}

std::span<const std::uint8_t> WireReader::bytes() {
  // The returned span points into the reader's data, so it is valid only while that buffer lives.
  const std::uint32_t n = u32();
  return take(n);
}

std::string WireReader::text() {
  auto b = bytes();
  return std::string(b.begin(), b.end());
}

PacketWriter::PacketWriter(std::uint8_t type, std::size_t reserve) {
  // Room goes to four placeholder zero bytes and the type byte, hence reserve + 5; the zeros are
  // overwritten by finish().
  buf_.reserve(reserve + 5);
  buf_.resize(4);
  buf_.push_back(type);
}

PacketWriter& PacketWriter::u32(std::uint32_t v) {
  buf_.push_back(static_cast<std::uint8_t>(v >> 24));
  buf_.push_back(static_cast<std::uint8_t>(v >> 16));
  buf_.push_back(static_cast<std::uint8_t>(v >> 8));
  buf_.push_back(static_cast<std::uint8_t>(v));
  return *this;
}

PacketWriter& PacketWriter::u64(std::uint64_t v) {
  u32(static_cast<std::uint32_t>(v >> 32));
  return u32(static_cast<std::uint32_t>(v));
}

PacketWriter& PacketWriter::bytes(std::span<const std::uint8_t> s) {
  u32(static_cast<std::uint32_t>(s.size()));
  buf_.insert(buf_.end(), s.begin(), s.end());
  return *this;
}

PacketWriter& PacketWriter::text(std::string_view s) {
  return bytes({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

std::vector<std::uint8_t> PacketWriter::finish() && {
  // The length counts the type byte and the fields but not the length field itself, so a 23-byte
  // packet gets 19.
  const auto n = static_cast<std::uint32_t>(buf_.size() - 4);
  buf_[0] = static_cast<std::uint8_t>(n >> 24);
  buf_[1] = static_cast<std::uint8_t>(n >> 16);
  buf_[2] = static_cast<std::uint8_t>(n >> 8);
  buf_[3] = static_cast<std::uint8_t>(n);
  return std::move(buf_);
}

}  // namespace kv::sftp
