/*
 * Checks Digest, Hmac and poly1305 against known vectors. Each digest is run one-shot, fed in
 * pieces, and run again after reset. A copy of a running Digest must continue independently of its
 * source. HMAC is checked for three hashes, for reuse of one object through finish and reset, and
 * with an empty key.
 */
#include "crypto/digest.hpp"

#include <gtest/gtest.h>

#include "crypto/hmac.hpp"
#include "hex.hpp"

namespace kv::crypto {
namespace {
using test::bytes;
using test::hex;
using test::unhex;

TEST(Digest, KnownVectorsOneShotAndIncremental) {
  struct Case {
    DigestAlgorithm alg;
    const char* abc;
  } cases[] = {
      {DigestAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {DigestAlgorithm::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {DigestAlgorithm::Sha384,
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {DigestAlgorithm::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80"
       "e2a9ac94fa54ca49f"},
  };
  // For each algorithm the same "abc" answer must come from the one-shot digest, from two chained
  // updates mixing a span and a string_view, and from a reset object. So reset must return a
  // finished object to its fresh state.
  for (const auto& c : cases) {
    EXPECT_EQ(hex(digest(c.alg, bytes("abc"))), c.abc);
    Digest d(c.alg);
    d.update(bytes("a")).update(std::string_view("bc"));
    EXPECT_EQ(hex(d.finish()), c.abc);
    d.reset();
    d.update("abc");
    EXPECT_EQ(hex(d.finish()), c.abc);
  }
}

TEST(Digest, CopyForksTheRunningState) {
  Digest prefix(DigestAlgorithm::Sha256);
  prefix.update("ab");
  // The copy takes the state after "ab", and later updates to either side stay separate, so fork
  // ends as "abc" and prefix as "abx".
  Digest fork = prefix;
  fork.update("c");
  prefix.update("x");
  EXPECT_EQ(hex(fork.finish()), hex(sha256(bytes("abc"))));
  EXPECT_EQ(hex(prefix.finish()), hex(sha256(bytes("abx"))));
}

TEST(Hmac, Rfc4231AndRfc2202VectorsAndReset) {
  const auto key = bytes("Jefe");
  const auto msg = bytes("what do ya want for nothing?");
  const auto hmac = [](DigestAlgorithm alg, std::span<const std::uint8_t> k, std::span<const std::uint8_t> m) {
    return Hmac(alg, k).update(m).finish();
  };
  EXPECT_EQ(hex(hmac(DigestAlgorithm::Sha256, key, msg)),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(hex(hmac(DigestAlgorithm::Sha1, key, msg)), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(hex(hmac(DigestAlgorithm::Sha512, key, msg)),
            "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d"
            "4a6b4b636e070a38bce737");

  Hmac h(DigestAlgorithm::Sha256, key);
  // Three rounds on one object. Splitting the message at byte 5 must give the one-shot tag every
  // time, which needs reset to restore the keyed starting state.
  for (int round = 0; round < 3; ++round) {
    h.update(msg.first(5)).update(msg.subspan(5));
    EXPECT_EQ(hex(h.finish()), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    h.reset();
  }
  // An empty key is a valid HMAC key.
  EXPECT_EQ(hmac(DigestAlgorithm::Sha256, {}, msg).size(), 32u);
}

TEST(Poly1305, Rfc8439Vector) {
  const auto key = unhex("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  EXPECT_EQ(hex(poly1305(key, bytes("Cryptographic Forum Research Group"))), "a8061dc1305136c6c22b8baf0c0127a9");
}

}  // namespace
}  // namespace kv::crypto
