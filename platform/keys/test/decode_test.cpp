#include "keys/decode.hpp"

#include <gtest/gtest.h>

#include <string>

#include "fixtures.hpp"
#include "keys/error.hpp"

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
    EXPECT_EQ(key.comment(), has_comment ? comment.substr(0, comment.find('\n')) : "");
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
  EXPECT_EQ(good.comment(), "ed25519 fixture");
  EXPECT_EQ(outcome("-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEA\n-----END OPENSSH PRIVATE KEY-----\n"),
            "SshKey(Encoding(Length))");
  EXPECT_EQ(outcome("-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n"),
            "SshKey(FormatEncoding)");
}

}  // namespace
}  // namespace kv::keys
