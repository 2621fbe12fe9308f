// Helpers for tests that check our primitives against an oracle: a node script run as a
// child (its standard output back), and digests of what both sides computed.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "hex.hpp"

namespace kv::crypto::test {

inline std::string sha256_hex(std::span<const std::uint8_t> b) {
  std::uint8_t md[32];
  unsigned len = 0;
  EVP_Digest(b.data(), b.size(), md, &len, EVP_sha256(), nullptr);
  return hex(std::span<const std::uint8_t>(md, 32));
}

// Runs a shell command and appends its standard output to `out`; false when it fails.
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

}  // namespace kv::crypto::test
