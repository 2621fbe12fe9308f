#include "ssh/exchange_hash.hpp"

#include <gtest/gtest.h>

#include "crypto_test_util.hpp"

namespace kv::ssh {
namespace {

// The fixed prefix: five strings (identification lines without CR LF, the two KEXINIT
// payloads, the host key), then the method's fields and K exactly as given.
TEST(ExchangeHash, LayoutOfTheHashedData) {
  const auto ic = test::bytes_of("\x14ic"), is = test::bytes_of("\x14is!"), ks = test::bytes_of("key");
  const auto fields = test::bytes_of("FIELDS"), k = test::bytes_of(std::string_view("\0\0\0\1K", 5));
  ExchangeIds ids{"SSH-2.0-a", "SSH-2.0-bb", ic, is};
  std::string data = std::string("\0\0\0\x09SSH-2.0-a", 13) + std::string("\0\0\0\x0aSSH-2.0-bb", 14) +
                     std::string("\0\0\0\x03\x14ic", 7) + std::string("\0\0\0\x04\x14is!", 8) +
                     std::string("\0\0\0\x03key", 7) + "FIELDS" + std::string("\0\0\0\1K", 5);
  struct H {
    KexHash hash;
    const EVP_MD* md;
  };
  for (H h : {H{KexHash::Sha1, EVP_sha1()}, H{KexHash::Sha256, EVP_sha256()}, H{KexHash::Sha384, EVP_sha384()},
              H{KexHash::Sha512, EVP_sha512()}}) {
    std::uint8_t md[64];
    unsigned len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, h.md, nullptr);
    EXPECT_EQ(test::hex(exchange_hash(h.hash, ids, ks, fields, k)), test::hex(std::span<const std::uint8_t>(md, len)));
    EXPECT_EQ(len, hash_length(h.hash));
  }
}

}  // namespace
}  // namespace kv::ssh
