#include "sftp/framer.hpp"

#include <algorithm>
#include <utility>

namespace kv::sftp {

std::span<std::uint8_t> PacketFramer::buffer() {
  switch (state_) {
    case State::Header: return std::span(header_).subspan(header_have_);
    case State::Payload: return std::span(payload_).subspan(payload_have_);
    case State::Skip:
      return std::span(scratch_).first(static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), skip_left_)));
  }
  return std::span(header_);
}

std::optional<std::vector<std::uint8_t>> PacketFramer::commit(std::size_t n) {
  n = std::min(n, buffer().size());
  switch (state_) {
    case State::Header: {
      header_have_ += n;
      if (header_have_ < header_.size()) return std::nullopt;
      header_have_ = 0;
      const std::uint32_t length = (std::uint32_t{header_[0]} << 24) | (std::uint32_t{header_[1]} << 16) |
                                   (std::uint32_t{header_[2]} << 8) | header_[3];
      if (length > max_length_) {
        ++oversized_;
        state_ = State::Skip;
        skip_left_ = length;
        return std::nullopt;
      }
      payload_.assign(length, 0);
      payload_have_ = 0;
      if (length == 0) return std::exchange(payload_, {});
      state_ = State::Payload;
      return std::nullopt;
    }
    case State::Payload:
      payload_have_ += n;
      if (payload_have_ < payload_.size()) return std::nullopt;
      state_ = State::Header;
      return std::exchange(payload_, {});
    case State::Skip:
      skip_left_ -= n;
      if (skip_left_ == 0) state_ = State::Header;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kv::sftp
