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

TEST(Certificate, FixturesSignedBySshKeygen) {
  const Certificate user = fixture_cert("ed25519-user-cert.pub");
  EXPECT_EQ(user.algorithm_name(), "ssh-ed25519-cert-v01@openssh.com");
  EXPECT_TRUE(user.public_key().same_key(parse_public_key_line(test::read_fixture("ed25519.pub"))));
  EXPECT_EQ(user.type(), CertificateType::User);
  EXPECT_EQ(user.serial(), 7u);
  EXPECT_EQ(user.key_id(), "user id");
  EXPECT_EQ(user.valid_principals(), (std::vector<std::string>{"alice", "bob"}));
  EXPECT_LT(user.valid_after(), user.valid_before());
  EXPECT_TRUE(user.signature_key().same_key(parse_public_key_line(test::read_fixture("ca-ed25519.pub"))));
  EXPECT_TRUE(user.verify_signature());
  EXPECT_EQ(user.to_blob(), test::line_blob(test::read_fixture("ed25519-user-cert.pub")));

  const Certificate host = fixture_cert("ecdsa256-host-cert.pub");
  EXPECT_EQ(host.algorithm_name(), "ecdsa-sha2-nistp256-cert-v01@openssh.com");
  EXPECT_EQ(host.type(), CertificateType::Host);
  EXPECT_TRUE(host.public_key().same_key(parse_public_key_line(test::read_fixture("ecdsa256.pub"))));
  EXPECT_TRUE(host.verify_signature());

  const Certificate rsa = fixture_cert("rsa2048-user-cert.pub");
  EXPECT_EQ(rsa.algorithm_name(), "ssh-rsa-cert-v01@openssh.com");
  EXPECT_TRUE(rsa.public_key().is_rsa());
  ASSERT_EQ(rsa.critical_options().size(), 1u);
  EXPECT_EQ(rsa.critical_options()[0].first, "force-command");
  EXPECT_TRUE(rsa.verify_signature());
  EXPECT_TRUE(rsa.debug().starts_with("Certificate { algorithm: \"ssh-rsa-cert-v01@openssh.com\", key_data: Rsa("))
      << rsa.debug();
  EXPECT_TRUE(rsa.debug().ends_with("comment: \"c\" }"));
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
