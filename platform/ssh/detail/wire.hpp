// The SSH wire types (RFC 4251 section 5) for building and parsing protocol messages:
// a Writer appending to a byte vector and a Reader over a span whose every read checks
// the remaining length first and throws WireError when the message is too short.
// Thread-agnostic.
#pragma once

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ssh::detail {

// A message ended early or held something malformed.
struct WireError : std::exception {
  const char* what() const noexcept override { return "malformed message"; }
};

class Writer {
 public:
  Writer() = default;
  explicit Writer(std::uint8_t message) { u8(message); }

  Writer& u8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  Writer& boolean(bool v) { return u8(v ? 1 : 0); }
  Writer& u32(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 24));
    out_.push_back(static_cast<std::uint8_t>(v >> 16));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Writer& string(std::span<const std::uint8_t> bytes) {
    u32(static_cast<std::uint32_t>(bytes.size()));
    return raw(bytes);
  }
  Writer& string(std::string_view text) {
    return string(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // A name-list: the names joined with commas, as one string.
  template <typename Range>
  Writer& name_list(const Range& names) {
    std::string joined;
    for (const auto& n : names) {
      if (!joined.empty()) joined.push_back(',');
      joined.append(n.data(), n.size());
    }
    return string(std::string_view(joined));
  }
  Writer& raw(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  std::vector<std::uint8_t>& bytes() { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }

 private:
  std::vector<std::uint8_t> out_;
};

class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}

  std::uint8_t u8() {
    need(1);
    return in_[pos_++];
  }
  bool boolean() { return u8() != 0; }
  std::uint32_t u32() {
    need(4);
    const std::uint32_t v = (std::uint32_t{in_[pos_]} << 24) | (std::uint32_t{in_[pos_ + 1]} << 16) |
                            (std::uint32_t{in_[pos_ + 2]} << 8) | std::uint32_t{in_[pos_ + 3]};
    pos_ += 4;
    return v;
  }
  // The bytes of a string, as a view into the message.
  std::span<const std::uint8_t> bytes() {
    const std::uint32_t n = u32();
    need(n);
    auto out = in_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  std::string_view text() {
    auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  std::string string() { return std::string(text()); }
  // A name-list split at its commas (an empty list gives no names).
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
  std::span<const std::uint8_t> rest() {
    auto out = in_.subspan(pos_);
    pos_ = in_.size();
    return out;
  }

  std::size_t remaining() const { return in_.size() - pos_; }
  bool empty() const { return pos_ == in_.size(); }
  // Refuses bytes after the last field.
  void finish() const {
    if (!empty()) throw WireError{};
  }

 private:
  void need(std::size_t n) const {
    if (in_.size() - pos_ < n) throw WireError{};
  }
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
};

}  // namespace kv::ssh::detail
