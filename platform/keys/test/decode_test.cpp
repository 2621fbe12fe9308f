#include "keys/decode.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "fixtures.hpp"
#include "keys/detail/decoders.hpp"
#include "keys/error.hpp"
#include "wire/endian.hpp"

namespace kv::keys {
namespace {
using test::kPassphrase;
using test::read_fixture;

// The key error's rendering, or "ok" when the text decodes.
std::string outcome(std::string_view text, std::optional<std::string_view> pass = std::nullopt) {
  try {
    decode_secret_key(text, pass);
    return "ok";
  } catch (const KeyError& e) {
    return e.debug();
  }
}

std::string family_of(const std::string& name) { return name.substr(0, name.find('.')); }

bool is_private_fixture(const std::string& n) {
  return n.find(".openssh") != std::string::npos || n.find(".pem") != std::string::npos ||
         n.find(".pkcs8") != std::string::npos || n.ends_with(".ppk");
}

TEST(DecodeSecretKey, EveryFixtureDecodesToItsFamilysPublicKey) {
  int decoded = 0;
  for (const auto& name : test::fixture_names()) {
    if (!is_private_fixture(name) || name.starts_with("dsa")) continue;
    SCOPED_TRACE(name);
    const bool encrypted = name.find(".enc") != std::string::npos;
    const std::string text = read_fixture(name);
    const PrivateKey key = decode_secret_key(text, encrypted ? std::optional(kPassphrase) : std::nullopt);
    const std::string family = family_of(name);
    const std::string pub_line = read_fixture(family + ".pub");
    EXPECT_EQ(key.public_key().to_blob(), test::line_blob(pub_line));
    EXPECT_EQ(key.public_key().fingerprint(), test::fp_field(read_fixture(family + ".fp")));
    // OpenSSH and PuTTY files carry the comment; the PEM formats have none.
    const bool has_comment = name.find(".openssh") != std::string::npos || name.ends_with(".ppk");
    const std::string comment = pub_line.substr(pub_line.find(' ', pub_line.find(' ') + 1) + 1);
    EXPECT_EQ(key.public_key().comment(), has_comment ? comment.substr(0, comment.find('\n')) : "");
    // A passphrase given for a plain key is ignored.
    if (!encrypted) {
      EXPECT_NO_THROW(decode_secret_key(text, "unused"));
    }
    ++decoded;
  }
  EXPECT_GE(decoded, 70);
}

TEST(DecodeSecretKey, EncryptedKeysNeedTheRightPassphrase) {
  struct Case {
    const char* fixture;
    const char* wrong;  // outcome with a wrong passphrase
  } cases[] = {
      {"ed25519.openssh.enc", "SshKey(Crypto)"},
      {"ed25519.openssh.aes256-gcm@openssh.com.enc", "SshKey(Crypto)"},
      {"ed25519.openssh.chacha20-poly1305@openssh.com.enc", "SshKey(Crypto)"},
      {"rsa2048.pkcs8.enc", "Pkcs8(Crypto)"},
      {"ed25519.v2.enc.ppk", "SshKey(Crypto)"},
      {"ed25519.v3.enc.ppk", "SshKey(Crypto)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::string text = read_fixture(c.fixture);
    EXPECT_EQ(outcome(text), "KeyIsEncrypted");
    EXPECT_EQ(outcome(text, "wrong passphrase"), c.wrong);
    EXPECT_EQ(outcome(text, kPassphrase), "ok");
  }
  // The legacy PEM encryption has no check value: a wrong passphrase shows as bad
  // padding, or (rarely) as a body that is not a key.
  for (const char* f : {"rsa2048.pem.enc", "ecdsa256.pem.enc"}) {
    const std::string text = read_fixture(f);
    EXPECT_EQ(outcome(text), "KeyIsEncrypted");
    EXPECT_NE(outcome(text, "wrong passphrase"), "ok");
    EXPECT_EQ(outcome(text, kPassphrase), "ok");
  }
  // An empty passphrase is present but cannot open a key ssh-keygen encrypted.
  EXPECT_EQ(outcome(read_fixture("ed25519.openssh.enc"), ""), "SshKey(Crypto)");
}

TEST(DecodeSecretKey, TextsWithoutAMarkerAndArmourEdgeCases) {
  const std::string key = read_fixture("ed25519.openssh");
  EXPECT_EQ(outcome(""), "CouldNotReadKey");
  EXPECT_EQ(outcome("hello\nworld\n"), "CouldNotReadKey");
  EXPECT_EQ(outcome("-----BEGIN DSA PRIVATE KEY-----\nAAAA\n-----END DSA PRIVATE KEY-----\n"), "CouldNotReadKey");

  // A BEGIN line with trailing spaces is no marker; CRLF line ends are.
  std::string spaced = key;
  spaced.insert(spaced.find('\n'), "  ");
  EXPECT_EQ(outcome(spaced), "CouldNotReadKey");
  std::string crlf;
  for (char c : key) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  EXPECT_EQ(outcome(crlf), "ok");
  // Text around the armour and header lines inside it are skipped.
  EXPECT_EQ(outcome("leading words\n" + key + "trailing words\n"), "ok");
  std::string with_header = key;
  with_header.insert(with_header.find('\n') + 1, "Comment: some header\n");
  EXPECT_EQ(outcome(with_header), "ok");

  // A body that is not base64 with fill.
  std::string bad = key;
  bad.insert(bad.find('\n') + 1, "abc\n");
  EXPECT_EQ(outcome(bad).substr(0, 7), "Decode(");
  EXPECT_EQ(outcome("-----BEGIN PRIVATE KEY-----\nAAA=A===\n-----END PRIVATE KEY-----\n"),
            "Decode(DecodeError { position: 3, kind: Padding })");
}

TEST(DecodeSecretKey, LegacyDekInfoIv) {
  const std::string key = read_fixture("rsa2048.pem.enc");
  const auto at = key.find("DEK-Info: AES-128-CBC,") + 22;
  std::string not_hex = key;
  not_hex[at + 3] = 'x';
  EXPECT_EQ(outcome(not_hex, kPassphrase), "Decode(DecodeError { position: 3, kind: Symbol })");
  std::string short_iv = key;
  short_iv.erase(at + 30, 2);
  EXPECT_EQ(outcome(short_iv, kPassphrase), "CouldNotReadKey");
}

TEST(DecodeSecretKey, KeysThatCannotSignAreRefusedClearly) {
  EXPECT_EQ(outcome(read_fixture("dsa.openssh")),
            "UnsupportedKeyType { key_type_string: \"ssh-dss\", key_type_raw: [115, 115, 104, 45, 100, 115, 115] }");
  EXPECT_EQ(outcome(read_fixture("dsa.openssh.enc"), kPassphrase).substr(0, 18), "UnsupportedKeyType");
}

TEST(DecodeSecretKey, PuttyFilesTheReaderRefuses) {
  const std::string v3 = read_fixture("ed25519.v3.ppk");
  auto with = [&](std::string_view from, std::string_view to) {
    std::string t = v3;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  EXPECT_EQ(outcome(with("File-3:", "File-4:")), "SshKey(Version { number: 4 })");
  EXPECT_EQ(outcome(with("File-3:", "File-1:")), "SshKey(Version { number: 1 })");
  EXPECT_EQ(outcome(with("File-3:", "File-x:")), "SshKey(Ppk(Header))");
  EXPECT_EQ(outcome(with("Encryption: none", "Encryption: aes128-cbc")),
            "SshKey(Ppk(UnsupportedEncryption(\"aes128-cbc\")))");
  EXPECT_EQ(outcome(with("Comment: ", "Kommentar: ")), "SshKey(Ppk(MissingField(\"Comment\")))");
  EXPECT_EQ(outcome(with("Public-Lines: 2", "Public-Lines: 99")), "SshKey(Ppk(InvalidField(\"Public-Lines\")))");
  EXPECT_EQ(outcome(with("Comment: ed25519 fixture", "Comment: changed")), "SshKey(Crypto)");
  EXPECT_EQ(outcome(with("PuTTY-User-Key-File-3: ssh-ed25519", "PuTTY-User-Key-File-3: ssh-rsa")),
            "SshKey(Ppk(AlgorithmMismatch))");
  // Leading white space before the header is allowed.
  EXPECT_EQ(outcome("  \n" + v3), "ok");
}

TEST(DecodeSecretKey, OpensshBodyDamage) {
  // Flipping a check word is caught as a wrong key; a short body as a length failure.
  const PrivateKey good = decode_secret_key(read_fixture("ed25519.openssh"), std::nullopt);
  EXPECT_EQ(good.public_key().comment(), "ed25519 fixture");
  EXPECT_EQ(outcome("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----\n"),
            "SshKey(Encoding(Length))");
  EXPECT_EQ(outcome("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"),
            "SshKey(FormatEncoding)");
}

// An OpenSSH key with its bcrypt rounds replaced (it no longer decrypts).
std::string openssh_with_rounds(std::string_view fixture, std::uint32_t rounds) {
  auto body = test::pem_body(read_fixture(fixture));
  std::size_t pos = 15;  // "openssh-key-v1\0"
  const auto u32_at = [&](std::size_t at) { return wire::load_u32(body.data() + at); };
  pos += 4 + u32_at(pos);  // cipher name
  pos += 4 + u32_at(pos);  // "bcrypt"
  pos += 4;                // length of the options
  pos += 4 + u32_at(pos);  // salt
  wire::store_u32(body.data() + pos, rounds);
  return test::armour("OPENSSH PRIVATE KEY", body);
}

// The PuTTY v3 fixture with Argon2 parameters replaced (it no longer decrypts).
std::string ppk_with(std::string_view memory, std::string_view passes) {
  std::string t = read_fixture("ed25519.v3.enc.ppk");
  for (auto [from, to] : {std::pair{std::string_view("Argon2-Memory: 8192"), memory},
                          std::pair{std::string_view("Argon2-Passes: 4"), passes}}) {
    t.replace(t.find(from), from.size(), to);
  }
  return t;
}

// An encrypted PKCS#8 text with the given encryption parameters and a made-up ciphertext
// (libcrypto builds the parameters without deriving anything).
std::string pkcs8_with(X509_ALGOR* alg) {
  X509_SIG* sig = X509_SIG_new();
  X509_ALGOR* sig_alg = nullptr;
  ASN1_OCTET_STRING* digest = nullptr;
  X509_SIG_getm(sig, &sig_alg, &digest);
  X509_ALGOR_copy(sig_alg, alg);
  const unsigned char ciphertext[32] = {1, 2, 3};
  ASN1_OCTET_STRING_set(digest, ciphertext, sizeof ciphertext);
  unsigned char* der = nullptr;
  const int n = i2d_X509_SIG(sig, &der);
  std::string text =
      test::armour("ENCRYPTED PRIVATE KEY", std::span<const std::uint8_t>(der, static_cast<std::size_t>(n)));
  OPENSSL_free(der);
  X509_SIG_free(sig);
  X509_ALGOR_free(alg);
  return text;
}

std::string pbkdf2(std::uint64_t iterations) {
  unsigned char salt[8] = {9};
  return pkcs8_with(
      PKCS5_pbe2_set_iv(EVP_aes_256_cbc(), static_cast<int>(iterations), salt, 8, nullptr, NID_hmacWithSHA256));
}

std::string pkcs12_pbe(std::uint64_t iterations) {
  const unsigned char salt[8] = {9};
  return pkcs8_with(PKCS5_pbe_set(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, static_cast<int>(iterations), salt, 8));
}

// libcrypto builds scrypt parameters only within its own memory bound: built with
// OpenSSL's defaults, then given the parameters wanted.
std::string scrypt(std::uint64_t n, std::uint64_t r, std::uint64_t p) {
  const unsigned char salt[8] = {9};
  X509_ALGOR* alg = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), salt, 8, nullptr, 16384, 8, 1);
  auto* pbe2 = static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), alg->parameter));
  auto* params =
      static_cast<SCRYPT_PARAMS*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), pbe2->keyfunc->parameter));
  ASN1_INTEGER_set_uint64(params->costParameter, n);
  ASN1_INTEGER_set_uint64(params->blockSize, r);
  ASN1_INTEGER_set_uint64(params->parallelizationParameter, p);
  ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(SCRYPT_PARAMS), params, &pbe2->keyfunc->parameter);
  ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbe2, &alg->parameter);
  SCRYPT_PARAMS_free(params);
  PBE2PARAM_free(pbe2);
  return pkcs8_with(alg);
}

// Key derivation runs on the caller's thread: its cost is refused beyond the limits
// before any of it runs, each format with its own error.
TEST(DecodeSecretKey, KeyDerivationCostIsBoundedBeforeItRuns) {
  const std::string pass(kPassphrase);
  struct Case {
    std::string text;
    const char* expected;
  } over[] = {
      {openssh_with_rounds("ed25519.openssh.enc", 2049), "SshKey(FormatEncoding)"},
      {openssh_with_rounds("ed25519.openssh.enc", 0xFFFFFFFF), "SshKey(FormatEncoding)"},
      // Memory times passes over 2^24 KiB.
      {ppk_with("Argon2-Memory: 8192", "Argon2-Passes: 2049"), "SshKey(Ppk(InvalidField(\"Argon2-Passes\")))"},
      {ppk_with("Argon2-Memory: 1048576", "Argon2-Passes: 17"), "SshKey(Ppk(InvalidField(\"Argon2-Passes\")))"},
      {pbkdf2((1u << 23) + 1), "Pkcs8(KdfParameters)"},
      {pbkdf2(0x7FFFFFFF), "Pkcs8(KdfParameters)"},
      {pkcs12_pbe((1u << 23) + 1), "Pkcs8(KdfParameters)"},
      // 20 MiB, which libcrypto allows, but 2^29 units of work.
      {scrypt(1u << 14, 8, 4096), "Pkcs8(KdfParameters)"},
      {scrypt(1u << 14, 8, 257), "Pkcs8(KdfParameters)"},
  };
  // (Without the bounds these would run for minutes before failing on the ciphertext.)
  for (const auto& c : over) EXPECT_EQ(outcome(c.text, pass), c.expected);

  // At the limits nothing is refused for its cost: with limits lowered to the fixtures'
  // own parameters they decode, one step above they are refused.
  detail::DecodeLimits at;
  at.max_bcrypt_rounds = 16;
  at.max_argon2_kib_passes = 8192 * 4;
  at.max_pkcs8_iterations = 2048;
  at.max_scrypt_work = 16384 * 8;
  const auto decodes = [&](const std::string& text) {
    try {
      detail::decode_secret_key(text, pass, at);
      return std::string("ok");
    } catch (const KeyError& e) {
      return e.debug();
    }
  };
  EXPECT_EQ(decodes(read_fixture("ed25519.openssh.enc")), "ok");
  EXPECT_EQ(decodes(openssh_with_rounds("ed25519.openssh.enc", 17)), "SshKey(FormatEncoding)");
  EXPECT_EQ(decodes(read_fixture("ed25519.v3.enc.ppk")), "ok");
  EXPECT_EQ(decodes(ppk_with("Argon2-Memory: 8192", "Argon2-Passes: 5")),
            "SshKey(Ppk(InvalidField(\"Argon2-Passes\")))");
  EXPECT_EQ(decodes(read_fixture("rsa2048.pkcs8.enc")), "ok");
  EXPECT_EQ(decodes(pbkdf2(2049)), "Pkcs8(KdfParameters)");
  EXPECT_EQ(decodes(pbkdf2(2048)), "Pkcs8(Crypto)");  // derived, then the made-up ciphertext fails
  EXPECT_EQ(decodes(scrypt(16384, 8, 1)), "Pkcs8(Crypto)");
  EXPECT_EQ(decodes(scrypt(16384, 8, 2)), "Pkcs8(KdfParameters)");
}

}  // namespace
}  // namespace kv::keys
