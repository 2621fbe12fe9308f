/*
 * Encodes bytes as standard base64 and decodes it strictly, reporting the first problem as a
 * position and kind in Base64Failure, a type that hex_decode reuses. Decoding scans every
 * character before converting anything, so a bad symbol is reported even when the length or fill
 * is also wrong. It then rebuilds bytes four characters at a time and rejects non-zero leftover
 * bits, so each byte string has exactly one accepted text.
 */
#include "keys/base64.hpp"

#include <array>

#include "error/debug.hpp"

namespace kv::keys {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value or to -1; '=' also maps to -1, so callers test for it before
// looking it up.
constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}
constexpr auto kTable = make_table();

std::string encode(std::span<const std::uint8_t> in, bool pad) {
  std::string out;
  // Reserves four characters per started group of three bytes, so 4 input bytes reserve 8.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const std::size_t rest = in.size() - i;
  if (rest) {
    // Leftover bytes are shifted as if the group were full: for "M" (0x4D), v>>18 is 19 and
    // (v>>12)&63 is 16, which gives "TQ" and then "==".
    std::uint32_t v = std::uint32_t{in[i]} << 16;
    if (rest == 2) v |= std::uint32_t{in[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    if (rest == 2) out += kAlphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

bool fail(Base64Failure* f, std::size_t pos, Base64Failure::Kind kind) {
  if (f) *f = Base64Failure{pos, kind};
  return false;
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, true); }
std::string base64_encode_unpadded(std::span<const std::uint8_t> bytes) { return encode(bytes, false); }

std::string Base64Failure::debug() const {
  // Indexed by Kind, so this order must match the enum.
  static constexpr std::string_view names[] = {"Symbol", "Length", "Trailing", "Padding"};
  const std::string pos = std::to_string(position);
  return err::record("DecodeError", {{"position", pos}, {"kind", names[static_cast<int>(kind)]}});
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text, Base64Failure* failure) {
  using K = Base64Failure::Kind;
  // Symbols first, so that a stray character is reported where it is.
  std::size_t pad = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      ++pad;
      continue;
    }
    if (kTable[static_cast<unsigned char>(c)] < 0) return fail(failure, i, K::Symbol), std::nullopt;
    // Only fill may follow fill: "QQ=A" fails at 2, the position of the first '='.
    if (pad) return fail(failure, i - pad, K::Padding), std::nullopt;  // data after fill
  }
  // Reports the start of the incomplete group: a 6-character text fails at 4.
  if (text.size() % 4 != 0) return fail(failure, text.size() / 4 * 4, K::Length), std::nullopt;
  if (pad > 2) return fail(failure, text.size() - pad, K::Padding), std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t v = 0;
    int n = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') break;
      v |= static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(c)]) << (18 - 6 * k);
      ++n;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (n >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
    if (n == 4) out.push_back(static_cast<std::uint8_t>(v));
    // Canonical form: the bits beyond the last full byte must be zero.
    if ((n == 2 && (v & 0xFFFF)) || (n == 3 && (v & 0xFF))) {
      // "QR==" fails here at position 1 because the low four bits of R land in v & 0xFFFF; "QQ=="
      // leaves them zero and decodes to one byte.
      return fail(failure, i + n - 1, K::Trailing), std::nullopt;
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> hex_decode(std::string_view text, Base64Failure* failure) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Symbols are checked first, so an invalid character is reported before an odd length.
    if (nibble(text[i]) < 0) return fail(failure, i, Base64Failure::Kind::Symbol), std::nullopt;
  }
  // An odd count reports the last, unpaired digit: "abc" fails at 2.
  if (text.size() % 2) return fail(failure, text.size() - 1, Base64Failure::Kind::Length), std::nullopt;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) * 16 + nibble(text[i + 1])));
  }
  return out;
}

}  // namespace kv::keys
