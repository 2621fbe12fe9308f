#include "keys/certificate.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "keys/decode.hpp"
#include "keys/error.hpp"

namespace kv::keys {
namespace {

Certificate fixture_cert(const std::string& name) {
  const std::string line = test::read_fixture(name);
  return Certificate::from_blob(test::line_blob(line), "c");
}

// What a certificate carries shows in its rendering (the agent's "Trying key" record);
// the CA's signature over the blob verifies only if every field was read where it lies
// (the RSA one also carries critical options).
TEST(Certificate, FixturesSignedBySshKeygen) {
  const auto key_data = [](const char* pub) {
    return key_data_debug(parse_public_key_line(test::read_fixture(pub)).key_data());
  };
  struct Case {
    const char* file;
    const char* algorithm;
    const char* certified;
    const char* fields;
    const char* ca;
  } cases[] = {
      {"ed25519-user-cert.pub", "ssh-ed25519-cert-v01@openssh.com", "ed25519.pub",
       "serial: 7, cert_type: User, key_id: \"user id\", valid_principals: [\"alice\", \"bob\"], "
       "valid_after: 1577836800, valid_before: 2208988800",
       "ca-ed25519.pub"},
      {"ecdsa256-host-cert.pub", "ecdsa-sha2-nistp256-cert-v01@openssh.com", "ecdsa256.pub",
       "serial: 8, cert_type: Host, key_id: \"host id\", valid_principals: [\"host.example\"], "
       "valid_after: 0, valid_before: 18446744073709551615",
       "ca-rsa.pub"},
      {"rsa2048-user-cert.pub", "ssh-rsa-cert-v01@openssh.com", "rsa2048.pub",
       "serial: 9, cert_type: User, key_id: \"rsa user\", valid_principals: [], "
       "valid_after: 0, valid_before: 18446744073709551615",
       "ca-ecdsa.pub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Certificate cert = fixture_cert(c.file);
    EXPECT_EQ(cert.debug(), std::string("Certificate { algorithm: \"") + c.algorithm +
                                "\", key_data: " + key_data(c.certified) + ", " + c.fields +
                                ", signature_key: " + key_data(c.ca) + ", comment: \"c\" }");
    EXPECT_TRUE(cert.public_key().same_key(parse_public_key_line(test::read_fixture(c.certified))));
    EXPECT_TRUE(cert.verify_signature());
  }
}

TEST(Certificate, DamageIsDetected) {
  auto blob = test::line_blob(test::read_fixture("ed25519-user-cert.pub"));
  // A changed key id leaves a readable certificate whose signature no longer verifies.
  const std::string id = "user id";
  auto at = std::search(blob.begin(), blob.end(), id.begin(), id.end());
  ASSERT_NE(at, blob.end());
  *at = 'U';
  EXPECT_FALSE(Certificate::from_blob(blob).verify_signature());

  auto error_of = [](std::span<const std::uint8_t> b) {
    try {
      Certificate::from_blob(b);
      return std::string("ok");
    } catch (const FormatError& e) {
      return e.debug();
    }
  };
  EXPECT_EQ(error_of(std::span(blob).first(blob.size() - 1)), "Encoding(Length)");
  auto longer = blob;
  longer.push_back(0);
  EXPECT_EQ(error_of(longer), "Encoding(TrailingData { remaining: 1 })");
  // A plain key blob is not a certificate.
  EXPECT_EQ(error_of(test::line_blob(test::read_fixture("ed25519.pub"))), "AlgorithmUnknown");
}

TEST(Certificate, AlgorithmNames) {
  for (const char* name : {"ssh-ed25519-cert-v01@openssh.com", "ssh-rsa-cert-v01@openssh.com",
                           "ssh-dss-cert-v01@openssh.com", "ecdsa-sha2-nistp521-cert-v01@openssh.com",
                           "sk-ssh-ed25519-cert-v01@openssh.com", "sk-ecdsa-sha2-nistp256-cert-v01@openssh.com"}) {
    EXPECT_TRUE(Certificate::is_certificate_algorithm(name)) << name;
  }
  for (const char* name :
       {"ssh-ed25519", "rsa-sha2-512-cert-v01@openssh.com", "-cert-v01@openssh.com", "x-cert-v01@openssh.com"}) {
    EXPECT_FALSE(Certificate::is_certificate_algorithm(name)) << name;
  }
  EXPECT_EQ(Certificate::certified_algorithm("sk-ssh-ed25519-cert-v01@openssh.com")->name(),
            "sk-ssh-ed25519@openssh.com");
}

}  // namespace
}  // namespace kv::keys
