#include "ssh/keys_derive.hpp"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include "crypto_test_util.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

// libcrypto's own RFC 4253 7.2 implementation (the SSHKDF KDF), as an independent oracle.
std::vector<std::uint8_t> sshkdf(const char* md, std::span<const std::uint8_t> k, std::span<const std::uint8_t> h,
                                 char letter, std::span<const std::uint8_t> sid, std::size_t len) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "SSHKDF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  char type[2] = {letter, 0};
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(md), 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(k.data()), k.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SSHKDF_XCGHASH, const_cast<std::uint8_t*>(h.data()), h.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SSHKDF_SESSION_ID, const_cast<std::uint8_t*>(sid.data()),
                                        sid.size()),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_SSHKDF_TYPE, type, 0),
      OSSL_PARAM_construct_end(),
  };
  std::vector<std::uint8_t> out(len);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), len, params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

std::vector<std::uint8_t> random_bytes(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  RAND_bytes(v.data(), static_cast<int>(n));
  return v;
}

// Every hash, every letter, lengths below, at and well past one hash output (the
// extension rounds), with a session id that differs from H (a later key exchange).
TEST(KeysDerive, AgreesWithLibcryptoSshKdf) {
  struct H {
    KexHash hash;
    const char* md;
  };
  for (H h : {H{KexHash::Sha1, "SHA1"}, H{KexHash::Sha256, "SHA256"}, H{KexHash::Sha384, "SHA384"},
              H{KexHash::Sha512, "SHA512"}}) {
    auto k = random_bytes(4 + 257);  // an mpint-encoded K: length prefix and magnitude
    k[0] = 0;
    k[1] = 0;
    k[2] = 1;
    k[3] = 1;
    k[4] = 0;
    auto xh = random_bytes(hash_length(h.hash));
    auto sid = random_bytes(hash_length(h.hash));
    for (char letter = 'A'; letter <= 'F'; ++letter) {
      for (std::size_t len : {12u, 16u, 20u, 32u, 64u, 100u}) {
        EXPECT_EQ(test::hex(derive_key(h.hash, k, xh, letter, sid, len)),
                  test::hex(sshkdf(h.md, k, xh, letter, sid, len)))
            << h.md << " " << letter << " " << len;
      }
    }
    // A longer key is the shorter one extended.
    auto short_key = derive_key(h.hash, k, xh, 'C', sid, 20);
    auto long_key = derive_key(h.hash, k, xh, 'C', sid, 64);
    EXPECT_TRUE(std::equal(short_key.begin(), short_key.end(), long_key.begin()));
  }
}

TEST(KeysDerive, NewKeysAreSizedForTheNegotiatedAlgorithms) {
  auto k = random_bytes(36), h = random_bytes(20);
  NewKeys keys = derive_new_keys(KexHash::Sha1, k, h, h, {names::kChacha20Poly1305, "hmac-sha2-512", "none"},
                                 {"aes192-cbc", names::kHmacSha512Etm, "zlib"});
  EXPECT_EQ(keys.client_to_server.key.size(), 64u);
  EXPECT_EQ(keys.client_to_server.iv.size(), 0u);
  EXPECT_EQ(keys.client_to_server.mac_key.size(), 0u);  // AEAD: the MAC gets no key
  EXPECT_EQ(keys.server_to_client.key.size(), 24u);
  EXPECT_EQ(keys.server_to_client.iv.size(), 16u);
  EXPECT_EQ(keys.server_to_client.mac_key.size(), 64u);
  // The letters: A/B IVs, C/D keys, E/F integrity keys.
  EXPECT_EQ(keys.client_to_server.key, sshkdf("SHA1", k, h, 'C', h, 64));
  EXPECT_EQ(keys.server_to_client.iv, sshkdf("SHA1", k, h, 'B', h, 16));
  EXPECT_EQ(keys.server_to_client.key, sshkdf("SHA1", k, h, 'D', h, 24));
  EXPECT_EQ(keys.server_to_client.mac_key, sshkdf("SHA1", k, h, 'F', h, 64));

  EXPECT_THROW(derive_new_keys(KexHash::Sha1, k, h, h, {"aes512-ctr", "none", "none"}, {"none", "none", "none"}),
               PacketError);
}

}  // namespace
}  // namespace kv::ssh
