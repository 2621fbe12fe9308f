// Standard base64 (RFC 4648 alphabet, "=" fill) for key texts and blobs.
// Thread-agnostic pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::keys {

// With "=" fill, on one line.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Without fill (as in fingerprints).
std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes);

// Why a text is not canonical base64 with "=" fill, and where.
struct Base64Failure {
  enum class Kind { Symbol, Length, Trailing, Padding };
  std::size_t position = 0;
  Kind kind = Kind::Symbol;
  // "DecodeError { position: 4, kind: Symbol }"
  std::string debug() const;
};

// Strict decoding: length a multiple of 4, fill only at the end, unused bits zero.
// On failure returns nullopt and describes it in *failure (when given).
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Failure* failure = nullptr);

// Hexadecimal text (either case) to bytes, with the same failure description.
std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text, Base64Failure* failure = nullptr);

}  // namespace kv::keys
