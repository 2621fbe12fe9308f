#include "sftp/framer.hpp"

#include <algorithm>
#include <utility>

namespace kv::sftp {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

std::span<std::uint8_t> PacketFramer::buffer() {
  switch (state_) {
    case State::Header: return std::span(head_).first(4).subspan(head_have_);
    case State::OversizedHead: return std::span(head_).subspan(head_have_);
    case State::Payload: return std::span(payload_).subspan(payload_have_);
    case State::Skip:
      return std::span(scratch_).first(static_cast<std::size_t>(std::min<std::uint64_t>(scratch_.size(), skip_left_)));
  }
  return std::span(head_).first(4);
}

std::optional<PacketFramer::Framed> PacketFramer::commit(std::size_t n) {
  n = std::min(n, buffer().size());
  switch (state_) {
    case State::Header: {
      head_have_ += n;
      if (head_have_ < 4) return std::nullopt;
      length_ = be32(head_.data());
      if (length_ > max_length_) {
        // Keep the type and the id, which come next; the length field is done with.
        ++oversized_;
        head_have_ = 0;
        state_ = State::OversizedHead;
        return std::nullopt;
      }
      head_have_ = 0;
      if (length_ == 0) return Framed(std::vector<std::uint8_t>{});
      payload_.assign(std::min<std::size_t>(length_, kFirstAllocation), 0);
      payload_have_ = 0;
      state_ = State::Payload;
      return std::nullopt;
    }
    case State::Payload:
      payload_have_ += n;
      if (payload_have_ < length_) {
        // Room for more only once what there is has been filled.
        if (payload_have_ == payload_.size()) payload_.resize(std::min<std::size_t>(length_, 2 * payload_.size()));
        return std::nullopt;
      }
      state_ = State::Header;
      return Framed(std::exchange(payload_, {}));
    case State::OversizedHead: {
      head_have_ += n;
      if (head_have_ < head_.size()) return std::nullopt;
      head_have_ = 0;
      // A length over the cap is at least 5: the rest of the packet follows the head.
      skip_left_ = length_ - head_.size();
      state_ = skip_left_ == 0 ? State::Header : State::Skip;
      return Framed(OversizedPacket{head_[0], be32(head_.data() + 1), length_});
    }
    case State::Skip:
      skip_left_ -= n;
      if (skip_left_ == 0) state_ = State::Header;
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kv::sftp
