/*
 * Splits a byte stream into SFTP packets with a resumable state machine. next() feeds the input to
 * the step for the current state until a packet is complete or the input runs out, and takes what
 * it uses from the caller's span. Each packet starts with a 4-byte length and up to 9 head bytes.
 * A DATA reply whose data fills the packet has its data gathered into a pooled block; any other
 * packet is collected whole into body_. A length over max_length_ is reported with the packet's
 * type and id, and the rest of that packet is skipped.
 */
#include "sftp/framer.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "wire/endian.hpp"

namespace kv::sftp {

namespace {

constexpr std::uint8_t kData = 103;
// A DATA reply's head: type, request id, data length.
constexpr std::size_t kDataHead = 9;
// An over-cap packet's head: type and request id.
constexpr std::size_t kOversizedHead = 5;

}  // namespace

// Copies at most `want - have` bytes and advances the input, because a head can arrive split
// across several calls.
void PacketFramer::take(std::span<const std::uint8_t>& input, std::uint8_t* to, std::size_t& have, std::size_t want) {
  const std::size_t n = std::min(want - have, input.size());
  std::memcpy(to + have, input.data(), n);
  have += n;
  input = input.subspan(n);
}

void PacketFramer::append(std::span<const std::uint8_t>& input, std::vector<std::uint8_t>& out, std::uint32_t& left) {
  const std::size_t n = std::min<std::size_t>(left, input.size());
  out.insert(out.end(), input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  left -= static_cast<std::uint32_t>(n);
  input = input.subspan(n);
}

void PacketFramer::append_data(std::span<const std::uint8_t>& input) {
  const std::size_t n = std::min<std::size_t>(left_, input.size());
  if (data_have_ + n > data_.capacity()) {
    // A pooled block first; then twice the room, up to the whole data.
    const std::size_t want = std::max(data_have_ + n, std::min<std::size_t>(data_have_ + left_, 2 * data_.capacity()));
    auto bigger = rt::BlockRef::take(want);
    if (data_have_ > 0) std::memcpy(bigger.data(), data_.data(), data_have_);
    data_ = std::move(bigger);
  }
  std::memcpy(data_.data() + data_have_, input.data(), n);
  data_have_ += n;
  left_ -= static_cast<std::uint32_t>(n);
  input = input.subspan(n);
}

std::optional<PacketFramer::Framed> PacketFramer::next(std::span<const std::uint8_t>& input) {
  // Returns at the first complete packet; the caller handles it before passing in the rest of the
  // input.
  while (!input.empty()) {
    if (auto framed = step(input)) return framed;
  }
  return std::nullopt;
}

std::optional<PacketFramer::Framed> PacketFramer::step(std::span<const std::uint8_t>& input) {
  switch (state_) {
    case State::Length: return take_length(input);
    case State::Head: return take_head(input);
    case State::Data: return take_data(input);
    case State::Payload: return take_payload(input);
    case State::OversizedHead: return take_oversized_head(input);
    case State::Skip: skip(input); return std::nullopt;
  }
  return std::nullopt;
}

std::optional<PacketFramer::Framed> PacketFramer::take_length(std::span<const std::uint8_t>& input) {
  take(input, head_.data(), head_have_, 4);
  if (head_have_ < 4) return std::nullopt;
  length_ = wire::load_u32(head_.data());
  head_have_ = 0;
  if (length_ > max_length_) {
    ++oversized_;
    state_ = State::OversizedHead;
    return std::nullopt;
  }
  if (length_ == 0) return Framed(std::vector<std::uint8_t>{});
  // A packet shorter than 9 bytes takes only its own bytes as head, so head_done() never treats it
  // as DATA.
  head_want_ = std::min<std::size_t>(length_, kDataHead);
  state_ = State::Head;
  return std::nullopt;
}

std::optional<PacketFramer::Framed> PacketFramer::take_head(std::span<const std::uint8_t>& input) {
  take(input, head_.data(), head_have_, head_want_);
  if (head_have_ < head_want_) return std::nullopt;
  return head_done();
}

std::optional<PacketFramer::Framed> PacketFramer::take_data(std::span<const std::uint8_t>& input) {
  append_data(input);
  if (left_ > 0) return std::nullopt;
  state_ = State::Length;
  const std::span<const std::uint8_t> data(data_.data(), std::exchange(data_have_, 0));
  // The block moves into the SharedBytes, so the next DATA reply starts with an empty data_ and
  // takes a new block.
  return Framed(DataPacket{data_id_, rt::SharedBytes(std::move(data_), data)});
}

std::optional<PacketFramer::Framed> PacketFramer::take_payload(std::span<const std::uint8_t>& input) {
  append(input, body_, left_);
  if (left_ > 0) return std::nullopt;
  state_ = State::Length;
  return Framed(std::exchange(body_, {}));
}

std::optional<PacketFramer::Framed> PacketFramer::take_oversized_head(std::span<const std::uint8_t>& input) {
  take(input, head_.data(), head_have_, kOversizedHead);
  if (head_have_ < kOversizedHead) return std::nullopt;
  head_have_ = 0;
  // A length over the cap is at least 5: the rest of the packet follows the head.
  left_ = length_ - static_cast<std::uint32_t>(kOversizedHead);
  // A packet that is exactly 5 bytes long has nothing to skip and goes straight back to reading a
  // length.
  state_ = left_ == 0 ? State::Length : State::Skip;
  return Framed(OversizedPacket{head_[0], wire::load_u32(head_.data() + 1), length_});
}

void PacketFramer::skip(std::span<const std::uint8_t>& input) {
  const std::size_t n = std::min<std::size_t>(left_, input.size());
  left_ -= static_cast<std::uint32_t>(n);
  input = input.subspan(n);
  if (left_ == 0) state_ = State::Length;
}

std::optional<PacketFramer::Framed> PacketFramer::head_done() {
  const std::size_t have = std::exchange(head_have_, 0);
  // Only a 9-byte head of type 103 whose data length equals the packet length less 9 takes this
  // path; e.g. length 1009 with a data length of 1000.
  if (head_[0] == kData && have == kDataHead && wire::load_u32(head_.data() + 5) == length_ - kDataHead) {
    // A DATA reply whose data fills it: the data goes into a buffer of its own.
    data_id_ = wire::load_u32(head_.data() + 1);
    left_ = length_ - static_cast<std::uint32_t>(kDataHead);
    if (left_ == 0) {
      state_ = State::Length;
      return Framed(DataPacket{data_id_, {}});
    }
    state_ = State::Data;
    return std::nullopt;
  }
  // Any other packet (a DATA reply with bytes after its data, or a malformed one,
  // included): its whole payload, for the decoder to judge.
  left_ = length_ - static_cast<std::uint32_t>(have);
  body_.clear();
  // The reservation is capped at kFirstAllocation, so a large declared length reserves no memory
  // before its bytes arrive.
  body_.reserve(std::min<std::size_t>(length_, kFirstAllocation));
  body_.assign(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(have));
  if (left_ == 0) {
    state_ = State::Length;
    return Framed(std::exchange(body_, {}));
  }
  state_ = State::Payload;
  return std::nullopt;
}

}  // namespace kv::sftp
