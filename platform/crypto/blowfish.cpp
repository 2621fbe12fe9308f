/*
 * Holds Blowfish's P-array and S-boxes, copied from the initial tables and wiped on destruction.
 * expand() XORs key words into P, then encrypts a running block again and again, optionally
 * folding salt words in first, and overwrites P and then every S-box entry in order, so each later
 * encryption already sees the tables it has changed.
 */
#include "crypto/blowfish.hpp"

#include <openssl/crypto.h>

#include <cstring>

namespace kv::crypto::detail {
namespace {

// The next 32 bits of data, read big-endian and cyclically from position j.
std::uint32_t stream_word(std::span<const std::uint8_t> data, std::size_t& j) {
  // Reads four bytes, wrapping at the end, and leaves j just after them; with 3 bytes and j = 2 it
  // takes bytes 2, 0, 1, 2 and leaves j = 0.
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w = (w << 8) | data[j];
    j = (j + 1) % data.size();
  }
  return w;
}

}  // namespace

Blowfish::Blowfish() {
  std::memcpy(p_, kBlowfishInitP, sizeof p_);
  std::memcpy(s_, kBlowfishInitS, sizeof s_);
}

Blowfish::~Blowfish() {
  OPENSSL_cleanse(p_, sizeof p_);
  OPENSSL_cleanse(s_, sizeof s_);
}

std::uint32_t Blowfish::f(std::uint32_t x) const {
  return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

void Blowfish::encrypt(std::uint32_t& left, std::uint32_t& right) const {
  std::uint32_t l = left, r = right;
  for (int i = 0; i < 16; i += 2) {
    l ^= p_[i];
    r ^= f(l);
    r ^= p_[i + 1];
    l ^= f(r);
  }
  l ^= p_[16];
  r ^= p_[17];
  left = r;
  right = l;
}

void Blowfish::expand(std::span<const std::uint8_t> data, std::span<const std::uint8_t> key) {
  std::size_t j = 0;
  for (auto& p : p_) p ^= stream_word(key, j);
  j = 0;
  std::uint32_t l = 0, r = 0;
  auto next = [&] {
    if (!data.empty()) {
      l ^= stream_word(data, j);
      r ^= stream_word(data, j);
    }
    encrypt(l, r);
  };
  for (int i = 0; i < 18; i += 2) {
    next();
    p_[i] = l;
    p_[i + 1] = r;
  }
  for (auto& box : s_) {
    for (int k = 0; k < 256; k += 2) {
      next();
      box[k] = l;
      box[k + 1] = r;
    }
  }
}

void Blowfish::expand0(std::span<const std::uint8_t> key) { expand({}, key); }

}  // namespace kv::crypto::detail
