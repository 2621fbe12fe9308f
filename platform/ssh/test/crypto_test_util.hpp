// Small helpers shared by the transport crypto tests: hex, digests, running a node script.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ssh::test {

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

inline std::string hex(std::span<const std::uint8_t> b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (auto x : b) {
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

inline std::string sha256_hex(std::span<const std::uint8_t> b) {
  std::uint8_t md[32];
  unsigned len = 0;
  EVP_Digest(b.data(), b.size(), md, &len, EVP_sha256(), nullptr);
  return hex(std::span<const std::uint8_t>(md, 32));
}

inline std::vector<std::uint8_t> bytes_of(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Runs a shell command and returns its standard output; nullopt-like empty + ok=false when it fails.
inline bool run_command(const std::string& cmd, std::string& out) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return false;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return pclose(p) == 0;
}

inline bool have_node() {
  std::string out;
  return run_command("node --version 2>/dev/null", out);
}

}  // namespace kv::ssh::test
