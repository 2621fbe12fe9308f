// Every decoder, fed damaged copies of the fixtures (bytes changed, cut, repeated): each
// must return or throw its own error type, never crash or read out of bounds. The
// sanitizer build runs this under ASan and UBSan; the fuzz targets go further.
#include <gtest/gtest.h>

#include <functional>

#include "fixtures.hpp"
#include "keys/base64.hpp"
#include "keys/certificate.hpp"
#include "keys/decode.hpp"
#include "keys/detail/decoders.hpp"
#include "keys/error.hpp"

namespace kv::keys {
namespace {

// Damaged variants of data: every byte at a stride changed three ways, every cut, and a
// stretch repeated.
void for_each_mutation(const std::vector<std::uint8_t>& data, std::size_t stride,
                       const std::function<void(const std::vector<std::uint8_t>&)>& f) {
  for (std::size_t i = 0; i < data.size(); i += stride) {
    for (std::uint8_t x : {0x01, 0x80, 0xFF}) {
      auto m = data;
      m[i] ^= x;
      f(m);
    }
    f(std::vector<std::uint8_t>(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(i)));
    auto longer = data;
    longer.insert(longer.begin() + static_cast<std::ptrdiff_t>(i), data.begin() + static_cast<std::ptrdiff_t>(i),
                  data.begin() + static_cast<std::ptrdiff_t>(std::min(data.size(), i + 7)));
    f(longer);
  }
}

using test::armour;
using test::pem_body;

std::vector<std::uint8_t> as_bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string_view as_text(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

detail::DecodeLimits cheap() {
  detail::DecodeLimits l;
  l.max_bcrypt_rounds = 1;
  l.max_argon2_passes = 2;
  l.max_pkcs8_iterations = 2048;
  return l;
}

int decode_count(std::string_view text, detail::Passphrase pass) {
  try {
    detail::decode_secret_key(text, pass, cheap());
    return 1;
  } catch (const KeyError&) {
    return 0;
  }
}

TEST(Mutation, PrivateKeyBodies) {
  struct Case {
    const char* fixture;
    const char* label;
  } cases[] = {
      {"ed25519.openssh", "OPENSSH PRIVATE KEY"},
      {"ecdsa384.openssh", "OPENSSH PRIVATE KEY"},
      {"ed25519.openssh.a1.enc", "OPENSSH PRIVATE KEY"},
      {"ecdsa256.pem", "EC PRIVATE KEY"},
      {"ecdsa521.pkcs8", "PRIVATE KEY"},
      {"rsa2048.pem", "RSA PRIVATE KEY"},
      {"rsa2048.pkcs8.enc", "ENCRYPTED PRIVATE KEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const auto body = pem_body(test::read_fixture(c.fixture));
    int accepted = 0;
    // RSA bodies are long; a wider stride keeps the run short.
    const std::size_t stride = body.size() > 600 ? 23 : 3;
    for_each_mutation(body, stride, [&](const std::vector<std::uint8_t>& m) {
      const bool encrypted = std::string_view(c.fixture).ends_with(".enc");
      accepted += decode_count(armour(c.label, m), encrypted ? detail::Passphrase(test::kPassphrase) : std::nullopt);
    });
    // Some changes are harmless (padding, the comment), most are caught.
    EXPECT_LT(accepted, 200);
  }
}

TEST(Mutation, PrivateKeyTexts) {
  for (const char* f : {"ed25519.v2.ppk", "ecdsa256.v3.ppk", "ed25519.v3.argon2i.enc.ppk", "rsa2048.pem.enc"}) {
    SCOPED_TRACE(f);
    const auto text = as_bytes(test::read_fixture(f));
    const bool encrypted = std::string_view(f).find(".enc") != std::string_view::npos;
    for_each_mutation(text, 5, [&](const std::vector<std::uint8_t>& m) {
      decode_count(as_text(m), encrypted ? detail::Passphrase(test::kPassphrase) : std::nullopt);
    });
  }
}

TEST(Mutation, PublicLinesBlobsCertificatesAndSignatures) {
  for (const char* f : {"ed25519.pub", "ecdsa521.pub", "rsa2048.pub", "dsa.pub", "ed25519-user-cert.pub",
                        "ecdsa256-host-cert.pub", "rsa2048-user-cert.pub"}) {
    SCOPED_TRACE(f);
    const std::string line = test::read_fixture(f);
    for_each_mutation(as_bytes(line), 3, [&](const std::vector<std::uint8_t>& m) {
      try {
        parse_public_key_line(as_text(m));
      } catch (const FormatError&) {
      }
    });
    for_each_mutation(test::line_blob(line), 1, [&](const std::vector<std::uint8_t>& m) {
      try {
        PublicKey::from_blob(m);
      } catch (const FormatError&) {
      }
      try {
        Certificate::from_blob(m).verify_signature();
      } catch (const FormatError&) {
      }
    });
  }
  // Damaged signatures never verify and never throw.
  const PrivateKey key = decode_secret_key(test::read_fixture("ecdsa521.openssh"), std::nullopt);
  const auto sig = key.sign(test::bytes("data"));
  int verified = 0;
  for_each_mutation(
      sig, 1, [&](const std::vector<std::uint8_t>& m) { verified += key.public_key().verify(m, test::bytes("data")); });
  EXPECT_EQ(verified, 0);
}

}  // namespace
}  // namespace kv::keys
