/*
 * Derives key bytes from a passphrase and salt. For each output block, the salt with a 4-byte
 * block counter is hashed with SHA-512 and fed, with the passphrase's SHA-512 digest, into a
 * Blowfish-based bcrypt_hash. Further rounds each hash the previous block's digest again, and all
 * round outputs are XORed together. Each 32-byte block is then scattered into out at a fixed
 * stride. Intermediate secrets are held in SecretBytes or cleansed before return.
 */
#include "crypto/bcrypt_pbkdf.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "crypto/blowfish.hpp"
#include "crypto/digest.hpp"
#include "crypto/secret_bytes.hpp"
#include "wire/endian.hpp"

namespace kv::crypto {
namespace {

// One bcrypt_hash output: eight 32-bit words.
constexpr std::size_t kHashSize = 32;
constexpr char kMagic[] = "OxychromaticBlowfishSwatDynamite";

// bcrypt's core over SHA-512 digests of the passphrase and the salt: 64 rounds of
// expansion, then the magic text encrypted 64 times. The words come out little-endian.
void bcrypt_hash(std::span<const std::uint8_t> sha2pass, std::span<const std::uint8_t> sha2salt,
                 std::span<std::uint8_t, kHashSize> out) {
  detail::Blowfish state;
  // The first expansion mixes in both the salt and the key; the loop then re-keys 64 times, each
  // time salt-only then key-only.
  state.expand(sha2salt, sha2pass);
  for (int i = 0; i < 64; ++i) {
    state.expand0(sha2salt);
    state.expand0(sha2pass);
  }
  std::array<std::uint32_t, 8> cdata{};
  for (std::size_t i = 0; i < cdata.size(); ++i) {
    for (std::size_t k = 0; k < 4; ++k) {
      // Packs the 32 magic characters four per word, with the first character in the high byte.
      cdata[i] = (cdata[i] << 8) | static_cast<std::uint8_t>(kMagic[4 * i + k]);
    }
  }
  for (int i = 0; i < 64; ++i) {
    // Blowfish works on 64-bit blocks held as word pairs, so the eight words form four blocks.
    for (std::size_t b = 0; b < cdata.size(); b += 2) state.encrypt(cdata[b], cdata[b + 1]);
  }
  for (std::size_t i = 0; i < cdata.size(); ++i) {
    out[4 * i + 0] = static_cast<std::uint8_t>(cdata[i]);
    out[4 * i + 1] = static_cast<std::uint8_t>(cdata[i] >> 8);
    out[4 * i + 2] = static_cast<std::uint8_t>(cdata[i] >> 16);
    out[4 * i + 3] = static_cast<std::uint8_t>(cdata[i] >> 24);
  }
  OPENSSL_cleanse(cdata.data(), sizeof cdata);
}

}  // namespace

void bcrypt_pbkdf(std::span<const std::uint8_t> passphrase, std::span<const std::uint8_t> salt, std::uint32_t rounds,
                  std::span<std::uint8_t> out) {
  if (passphrase.empty()) throw std::invalid_argument("bcrypt_pbkdf: empty passphrase");
  // The upper bound is 1 MiB. The counter is appended after the salt.
  if (salt.empty() || salt.size() > (1u << 20)) throw std::invalid_argument("bcrypt_pbkdf: bad salt length");
  if (rounds < 1) throw std::invalid_argument("bcrypt_pbkdf: zero rounds");
  // At most 32 blocks of 32 bytes, which is 1024 bytes.
  if (out.empty() || out.size() > kHashSize * kHashSize) throw std::invalid_argument("bcrypt_pbkdf: bad key length");

  // Output bytes are interleaved across blocks so that every block is needed for any part.
  const std::size_t stride = (out.size() + kHashSize - 1) / kHashSize;
  // stride is the number of blocks and amount the bytes taken from each. For 40 output bytes,
  // stride is 2 and amount 20, so block 1 fills positions 0, 2, …, 38 and block 2 fills 1, 3, …,
  // 39.
  const std::size_t amount = (out.size() + stride - 1) / stride;

  SecretBytes sha2pass(64);
  Digest(DigestAlgorithm::Sha512).update(passphrase).finish_into(sha2pass.span());
  // A copy of the salt with four spare bytes at the end for the block counter.
  SecretBytes countsalt(salt);
  countsalt.resize(salt.size() + 4);
  SecretBytes sha2salt(64);
  std::array<std::uint8_t, kHashSize> block{};
  std::array<std::uint8_t, kHashSize> acc{};

  std::size_t remaining = out.size();
  for (std::uint32_t count = 1; remaining > 0; ++count) {
    // The counter starts at 1, so block count writes positions offset by count-1.
    wire::store_u32(countsalt.data() + salt.size(), count);

    Digest d(DigestAlgorithm::Sha512);
    d.update(countsalt.span()).finish_into(sha2salt.span());
    bcrypt_hash(sha2pass.span(), sha2salt.span(), block);
    acc = block;
    // Each extra round hashes the previous block's SHA-512 digest as the salt, and acc XORs every
    // round's output.
    for (std::uint32_t r = 1; r < rounds; ++r) {
      d.reset();
      d.update(block).finish_into(sha2salt.span());
      bcrypt_hash(sha2pass.span(), sha2salt.span(), block);
      for (std::size_t i = 0; i < kHashSize; ++i) acc[i] ^= block[i];
    }

    // take trims the last block. For 33 bytes, stride is 2 and amount 17: block 1 fills 0 to 32,
    // and block 2 gets only the 16 odd positions 1 to 31.
    const std::size_t take = std::min(amount, remaining);
    std::size_t i = 0;
    for (; i < take; ++i) {
      const std::size_t dest = i * stride + (count - 1);
      if (dest >= out.size()) break;
      out[dest] = acc[i];
    }
    remaining -= i;
  }
  // Cleanses the stack copies of the last block and accumulator.
  OPENSSL_cleanse(block.data(), block.size());
  OPENSSL_cleanse(acc.data(), acc.size());
}

}  // namespace kv::crypto
