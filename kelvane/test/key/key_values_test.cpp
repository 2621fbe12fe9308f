#include "kelvane/key/key_values.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kelvane/frame/addon_error.hpp"

namespace kelvane::key {
namespace {

std::string message_of(void (*f)()) {
  try {
    f();
    return "ok";
  } catch (...) {
    return failure_debug(std::current_exception());
  }
}

TEST(KeyValues, FailuresReachJavaScriptThroughTheSshLibrarysCases) {
  EXPECT_EQ(message_of([] { decode_key_pair("", std::nullopt); }), "Ssh(Keys(CouldNotReadKey))");
  EXPECT_EQ(message_of([] { decode_key_pair("-----BEGIN PRIVATE KEY-----\n*\n", "x"); }), "Ssh(Keys(Pkcs8(Asn1)))");
  EXPECT_EQ(message_of([] { decode_public_key("ssh-ed25519"); }), "Ssh(SshKey(Encoding(Length)))");
  EXPECT_EQ(message_of([] { decode_public_key("ssh-ed25519 AAAAB3NzaC1yc2E="); }), "Ssh(SshKey(AlgorithmUnknown))");
}

TEST(KeyValues, OutputFormsAndHashChoice) {
  std::ifstream in(std::string(KV_SOURCE_DIR) + "/platform/keys/test/fixtures/ed25519.pub");
  std::string line;
  std::getline(in, line);
  const SshPublicKey key = decode_public_key(line);
  EXPECT_EQ(algorithm_name(key), "ssh-ed25519");
  EXPECT_EQ(wire_base64(key), line.substr(12, 68));
  EXPECT_EQ(wire_bytes(key).size(), 51u);
  EXPECT_EQ(fingerprint(key).size(), 50u);
  EXPECT_EQ(key.key.comment(), "ed25519 fixture");
  EXPECT_EQ(rsa_hash_of(0), kv::ssh::RsaHash::Sha1);
  EXPECT_EQ(rsa_hash_of(1), kv::ssh::RsaHash::Sha256);
  EXPECT_EQ(rsa_hash_of(2), kv::ssh::RsaHash::Sha512);
}

}  // namespace
}  // namespace kelvane::key
