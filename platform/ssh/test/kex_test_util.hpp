// Helpers for the key-exchange tests: a server reply built by hand, and the exchange hash
// computed from its RFC definition for comparison.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/digest.hpp"
#include "ssh/exchange_hash.hpp"
#include "wire/writer.hpp"

namespace kv::ssh::test {

inline const std::vector<std::uint8_t>& fake_host_key() {
  static const std::vector<std::uint8_t> k = {0,   0,   0,   11,  's', 's', 'h', '-', 'e', 'd',
                                              '2', '5', '5', '1', '9', 0,   0,   0,   1,   7};
  return k;
}

inline const std::vector<std::uint8_t>& fake_signature() {
  static const std::vector<std::uint8_t> s = {0, 0, 0, 3, 's', 'i', 'g'};
  return s;
}

struct TestIds {
  std::string client = "SSH-2.0-kelvane_test";
  std::string server = "SSH-2.0-OpenSSH_9.2";
  std::vector<std::uint8_t> client_kexinit = {20, 1, 2, 3};
  std::vector<std::uint8_t> server_kexinit = {20, 4, 5, 6, 7};
  ExchangeIds ids() const { return {client, server, client_kexinit, server_kexinit}; }
};

// u8 message || string K_S || value (already encoded) || string signature
inline std::vector<std::uint8_t> reply_payload(std::uint8_t message, std::span<const std::uint8_t> encoded_value) {
  wire::Writer w;
  w.u8(message).string(fake_host_key()).raw(encoded_value).string(fake_signature());
  return w.take();
}

// HASH(string V_C || string V_S || string I_C || string I_S || string K_S || fields || K)
inline std::vector<std::uint8_t> expected_hash(crypto::DigestAlgorithm alg, const TestIds& t,
                                               std::span<const std::uint8_t> fields, std::span<const std::uint8_t> k) {
  wire::Writer w;
  w.string(std::string_view(t.client)).string(std::string_view(t.server)).string(t.client_kexinit);
  w.string(t.server_kexinit).string(fake_host_key()).raw(fields).raw(k);
  return crypto::digest(alg, w.bytes());
}

}  // namespace kv::ssh::test
