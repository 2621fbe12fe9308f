/*
 * Checks PKey on Ed25519 and X25519 known vectors, on ECDSA and ECDH over P-256, P-384 and P-521,
 * and on RSA keys rebuilt from their components. Keys come from raw bytes, curve points and
 * scalars, or an EVP_PKEY, and then sign, verify or derive. It also checks BigNum conversions and
 * arithmetic.
 */
#include "crypto/pkey.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "crypto/bignum.hpp"
#include "crypto/error.hpp"
#include "hex.hpp"

namespace kv::crypto {
namespace {
using test::bytes;
using test::hex;
using test::unhex;

TEST(PKey, Ed25519Rfc8032Vector) {
  const auto seed = unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  const PKey key = PKey::from_raw_private(RawKeyType::Ed25519, seed);
  EXPECT_EQ(hex(key.raw_public()), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_EQ(hex(key.raw_private().span()), hex(seed));
  // Ed25519 takes no separate digest, hence std::nullopt; the message signed here is empty.
  const auto sig = key.sign(std::nullopt, {});
  EXPECT_EQ(hex(sig),
            "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f059"
            "5bbe24655141438e7a100b");
  const PKey pub = PKey::from_raw_public(RawKeyType::Ed25519, key.raw_public());
  EXPECT_TRUE(pub.verify(std::nullopt, sig, {}));
  EXPECT_FALSE(pub.verify(std::nullopt, sig, bytes("x")));
  // A truncated signature must verify as false rather than throw.
  EXPECT_FALSE(pub.verify(std::nullopt, std::span(sig).first(10), {}));
}

TEST(PKey, X25519Rfc7748Vector) {
  const PKey alice = PKey::from_raw_private(RawKeyType::X25519,
                                            unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
  const PKey bob = PKey::from_raw_public(RawKeyType::X25519,
                                         unhex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
  EXPECT_EQ(hex(alice.derive(bob).span()), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

TEST(PKey, EcdsaAndEcdhOnEveryCurve) {
  for (Curve c : {Curve::P256, Curve::P384, Curve::P521}) {
    const PKey a = PKey::generate_ec(c);
    const PKey b = PKey::generate_ec(c);
    const auto point = a.ec_public_point();
    // An uncompressed point is one leading byte plus both coordinates at field width, so a 32-byte
    // field gives 1 + 64 = 65 bytes.
    EXPECT_EQ(point.size(), 1 + 2 * curve_field_bytes(c));
    const PKey a_pub = PKey::ec_from_point(c, point);
    const auto sig = a.sign(DigestAlgorithm::Sha256, bytes("data"));
    EXPECT_TRUE(a_pub.verify(DigestAlgorithm::Sha256, sig, bytes("data")));
    EXPECT_FALSE(a_pub.verify(DigestAlgorithm::Sha256, sig, bytes("date")));
    // Each side combines its own private key with the other's public key rebuilt from its point,
    // and both shared secrets must match.
    EXPECT_EQ(hex(a.derive(PKey::ec_from_point(c, b.ec_public_point())).span()), hex(b.derive(a_pub).span()));
    // Private key rebuilt from scalar and point signs the same way.
    const auto d = a.bn_param("priv");
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> scalar = d->to_bytes();
    // to_bytes drops leading zero bytes: 0x0100 comes back as "0100" and a zero BigNum as nothing.
    // So the scalar is left-padded to field width; a 31-byte scalar on a 32-byte field gets one
    // zero in front.
    scalar.insert(scalar.begin(), curve_field_bytes(c) - scalar.size(), 0);
    const PKey again = PKey::ec_from_point(c, point, scalar);
    EXPECT_TRUE(a_pub.verify(DigestAlgorithm::Sha256, again.sign(DigestAlgorithm::Sha256, bytes("x")), bytes("x")));
  }
  auto off_curve = PKey::generate_ec(Curve::P256).ec_public_point();
  // Flipping a bit inside the encoded coordinates moves the point off the curve, which
  // ec_from_point must reject.
  off_curve[10] ^= 1;
  EXPECT_THROW(PKey::ec_from_point(Curve::P256, off_curve), CryptoError);
}

TEST(PKey, RsaFromComponents) {
  EVP_PKEY* raw = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
  ASSERT_NE(raw, nullptr);
  const PKey gen(raw);
  const auto n = gen.bn_param("n"), e = gen.bn_param("e"), d = gen.bn_param("d");
  const auto p = gen.bn_param("rsa-factor1"), q = gen.bn_param("rsa-factor2"), iqmp = gen.bn_param("rsa-coefficient1");
  ASSERT_TRUE(n && e && d && p && q && iqmp);
  // The private key is built from all six components and the public key from n and e only; d, p, q
  // and iqmp are passed by address.
  const PKey priv = PKey::rsa(*n, *e, &*d, &*p, &*q, &*iqmp);
  const PKey pub = PKey::rsa(*n, *e);
  EXPECT_EQ(pub.bits(), 2048);
  for (auto md : {DigestAlgorithm::Sha1, DigestAlgorithm::Sha256, DigestAlgorithm::Sha512}) {
    const auto sig = priv.sign(md, bytes("hello"));
    // A 2048-bit modulus gives 2048 / 8 = 256-byte signatures, whatever the digest.
    EXPECT_EQ(sig.size(), 256u);
    EXPECT_TRUE(pub.verify(md, sig, bytes("hello")));
    // Verifying with a digest other than the one used to sign must fail.
    EXPECT_FALSE(
        pub.verify(md == DigestAlgorithm::Sha1 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Sha1, sig, bytes("hello")));
  }
}

TEST(BigNum, BytesArithmeticAndModExp) {
  const BigNum a = BigNum::from_bytes(unhex("0100"));
  EXPECT_EQ(a, BigNum::from_word(256));
  EXPECT_EQ(hex(a.to_bytes()), "0100");
  EXPECT_TRUE(BigNum().to_bytes().empty());
  // 4^13 = 67108864, and 67108864 mod 497 = 445.
  EXPECT_EQ(BigNum::mod_exp(BigNum::from_word(4), BigNum::from_word(13), BigNum::from_word(497)),
            BigNum::from_word(445));
  EXPECT_LT(BigNum::from_word(3), BigNum::from_word(4));
  // (10 − 3) × 2 = 14, and 14 mod 5 = 4.
  EXPECT_EQ((BigNum::from_word(10) - BigNum::from_word(3)) * BigNum::from_word(2) % BigNum::from_word(5),
            BigNum::from_word(4));
  for (int i = 0; i < 20; ++i) EXPECT_LT(BigNum::random_below(BigNum::from_word(7)), BigNum::from_word(7));
}

}  // namespace
}  // namespace kv::crypto
