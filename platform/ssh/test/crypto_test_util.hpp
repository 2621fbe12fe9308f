// Small helpers shared by the transport crypto tests: hex, digests, running a node script.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/test/oracle.hpp"

namespace kv::ssh::test {

using kv::crypto::test::have_node;
using kv::crypto::test::run_command;
using kv::crypto::test::sha256_hex;

// Skips spaces and newlines and accepts either letter case; any other character, or an odd digit
// count, throws invalid_argument. For example, "0a FF" gives {0x0a, 0xff}.
inline std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("bad hex");
  };
  std::string clean;
  for (char c : h)
    if (c != ' ' && c != '\n') clean += c;
  if (clean.size() % 2) throw std::invalid_argument("odd hex");
  for (std::size_t i = 0; i < clean.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(nib(clean[i]) * 16 + nib(clean[i + 1])));
  return out;
}

// Lowercase, two digits per byte with the high nibble first, to match the lowercase expected
// strings in the tests; an empty span gives "".
inline std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// The raw characters of s, with no terminator added.
inline std::vector<std::uint8_t> bytes_of(std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

}  // namespace kv::ssh::test
