// Keys for codec tests: both directions derived for a cipher/MAC pair from a random secret.
#pragma once

#include <openssl/rand.h>

#include <string_view>
#include <vector>

#include "ssh/keys_derive.hpp"

namespace kv::ssh::test {

inline NewKeys random_keys(std::string_view cipher, std::string_view mac, std::string_view compression = "none") {
  std::vector<std::uint8_t> k(36), h(32);
  RAND_bytes(k.data(), static_cast<int>(k.size()));
  RAND_bytes(h.data(), static_cast<int>(h.size()));
  k[0] = 0;
  k[1] = 0;
  k[2] = 0;
  k[3] = 32;
  DirectionAlgorithms algs{cipher, mac, compression};
  return derive_new_keys(KexHash::Sha256, k, h, h, algs, algs);
}

}  // namespace kv::ssh::test
