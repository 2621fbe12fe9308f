/*
 * Checks the parsing of public-key lines and blobs. Every fixture line must round-trip to the blob
 * ssh-keygen wrote and match its recorded fingerprint. Comments must be trimmed as shown, and
 * damaged lines, blobs, points and numbers must fail with a particular FormatError whose debug()
 * text names the cause. Security-key names and other local@domain algorithm names are kept as
 * keys, while an unknown name without a domain is refused.
 */
#include "keys/public_key.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "keys/base64.hpp"
#include "keys/decode.hpp"
#include "keys/error.hpp"
#include "wire/writer.hpp"

namespace kv::keys {
namespace {

// Turns a parse into one string: "ok" on success, otherwise the error's debug text, so each case
// needs a single comparison.
std::string outcome(std::string_view line) {
  try {
    parse_public_key_line(line);
    return "ok";
  } catch (const FormatError& e) {
    return e.debug();
  }
}

TEST(PublicKeyLine, EveryFixtureLineMatchesSshKeygen) {
  int lines = 0;
  for (const auto& name : test::fixture_names()) {
    // Certificate lines also end in .pub but are skipped; only plain key lines are compared.
    if (!name.ends_with(".pub") || name.find("-cert") != std::string::npos) continue;
    SCOPED_TRACE(name);
    const std::string line = test::read_fixture(name);
    const PublicKey key = parse_public_key_line(line);
    const auto blob = test::line_blob(line);
    EXPECT_EQ(key.to_blob(), blob);
    // The fingerprint file shares the key's stem, so ed25519.pub pairs with ed25519.fp; keys
    // without one get only the length check.
    const std::string fp_name = name.substr(0, name.size() - 4) + ".fp";
    if (std::filesystem::exists(test::fixture_dir() / fp_name)) {
      EXPECT_EQ(key.fingerprint(), test::fp_field(test::read_fixture(fp_name)));
    }
    // 50 characters is "SHA256:" (7) plus 43 unpadded base64 characters for a 32-byte digest.
    EXPECT_EQ(key.fingerprint().size(), 50u);
    EXPECT_EQ(PublicKey::from_blob(blob).to_blob(), blob);
    ++lines;
  }
  // Keeps the loop from passing with nothing checked when the directory holds fewer lines than
  // expected.
  EXPECT_GE(lines, 12);
}

TEST(PublicKeyLine, AlgorithmNamesAndComments) {
  const std::string ed = test::read_fixture("ed25519.pub");  // "ssh-ed25519 AAAA... ed25519 fixture\n"
  // Offset 12 is just past "ssh-ed25519 " (11 characters and a space), so this is the base64
  // field.
  const std::string blob = ed.substr(12, ed.find(' ', 12) - 12);
  EXPECT_EQ(parse_public_key_line(ed).comment(), "ed25519 fixture");
  EXPECT_EQ(parse_public_key_line("ssh-ed25519 " + blob).comment(), "");
  // Inner spacing is kept, while trailing spaces, tabs and the newline are dropped.
  EXPECT_EQ(parse_public_key_line("ssh-ed25519 " + blob + " a  b \t\n").comment(), "a  b");
  // A trailing space with nothing after it gives an empty comment, not an error.
  EXPECT_EQ(parse_public_key_line("ssh-ed25519 " + blob + " ").comment(), "");

  struct Case {
    const char* family;
    const char* algorithm;
  } cases[] = {{"ed25519", "ssh-ed25519"},
               {"ecdsa256", "ecdsa-sha2-nistp256"},
               {"ecdsa384", "ecdsa-sha2-nistp384"},
               {"ecdsa521", "ecdsa-sha2-nistp521"},
               {"rsa2048", "ssh-rsa"},
               {"dsa", "ssh-dss"}};
  for (const auto& c : cases) {
    EXPECT_EQ(parse_public_key_line(test::read_fixture(std::string(c.family) + ".pub")).algorithm().name(),
              c.algorithm);
  }
}

TEST(PublicKeyLine, RefusedLines) {
  const std::string rsa = test::read_fixture("rsa2048.pub");
  // Offset 8 skips "ssh-rsa ".
  const std::string rsa_blob = rsa.substr(8, rsa.find(' ', 8) - 8);
  const std::string ed = test::read_fixture("ed25519.pub");
  const std::string ed_blob = ed.substr(12, ed.find(' ', 12) - 12);
  auto blob_with_tail = [&](std::size_t extra) {
    auto b = test::line_blob(ed);
    // Appends zero bytes after a valid blob, so 3 extra bytes must be reported as remaining: 3.
    b.resize(b.size() + extra, 0);
    return base64_encode(b);
  };
  // Leading or doubled spaces give Length, while a leading tab gives CharacterEncoding. The line's
  // name must match the blob's type, and rsa-sha2-* names are refused as key types.
  struct Case {
    std::string line;
    const char* expected;
  } cases[] = {
      {"", "Encoding(Length)"},
      {"ssh-ed25519", "Encoding(Length)"},
      {"ssh-ed25519  " + ed_blob, "Encoding(Length)"},
      {" ssh-ed25519 " + ed_blob, "Encoding(Length)"},
      {"\tssh-ed25519 " + ed_blob, "Encoding(CharacterEncoding)"},
      {"ssh_ed25519 " + ed_blob, "Encoding(CharacterEncoding)"},
      {"ssh-ed25519 " + ed_blob.substr(0, 10) + "*" + ed_blob.substr(11), "Encoding(CharacterEncoding)"},
      {"ssh-ed25519 " + ed_blob.substr(1), "Encoding(Base64(InvalidLength))"},
      {"ssh-ed25519 A=AA" + ed_blob.substr(4), "Encoding(Base64(InvalidEncoding))"},
      {"ssh-rsa " + ed_blob, "AlgorithmUnknown"},
      {"rsa-sha2-512 " + rsa_blob, "AlgorithmUnknown"},
      {"rsa-sha2-256 " + rsa_blob, "AlgorithmUnknown"},
      {"ssh-ed25519 " + blob_with_tail(3), "Encoding(TrailingData { remaining: 3 })"},
      {"ssh-ed25519 AAAA", "Encoding(Length)"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.line), c.expected) << c.line;
}

TEST(PublicKeyBlob, SecurityKeyAndOtherTypes) {
  // Security-key types parse as public keys (they cannot verify here).
  wire::Writer sk;
  // An sk-ssh-ed25519 blob is a 32-byte key followed by the application string "ssh:".
  sk.string("sk-ssh-ed25519@openssh.com").string(std::vector<std::uint8_t>(32, 7)).string("ssh:");
  const PublicKey k = PublicKey::from_blob(sk.bytes());
  EXPECT_EQ(k.algorithm().name(), "sk-ssh-ed25519@openssh.com");
  EXPECT_EQ(k.to_blob(), sk.bytes());
  // Verifying with an empty signature and empty data returns false rather than throwing.
  EXPECT_FALSE(k.verify({}, {}));

  const PublicKey p256 = parse_public_key_line(test::read_fixture("ecdsa256.pub"));
  wire::Writer skec;
  skec.string("sk-ecdsa-sha2-nistp256@openssh.com").string("nistp256");
  // Reuses a real P-256 point from a fixture to build an sk-ecdsa blob, which must round-trip
  // unchanged.
  skec.string(std::get<EcdsaPublic>(p256.key_data()).point).string("ssh:");
  EXPECT_EQ(PublicKey::from_blob(skec.bytes()).to_blob(), skec.bytes());

  // Another local@domain name is carried as it is.
  wire::Writer other;
  other.string("my-key@example.com").string("anything");
  const PublicKey o = PublicKey::from_blob(other.bytes());
  EXPECT_EQ(o.algorithm().name(), "my-key@example.com");
  EXPECT_EQ(o.to_blob(), other.bytes());
  // The opaque key shows the rest of the blob in hex, including the 4-byte length prefix 00000008
  // of the 8-byte string.
  EXPECT_EQ(o.debug(),
            "PublicKey { key_data: Other(OpaquePublicKey { algorithm: \"my-key@example.com\", key: "
            "00000008616E797468696E67 }), comment: \"\" }");

  wire::Writer unknown;
  unknown.string("ssh-unknown").string("x");
  // A name without @domain that is not a known type is refused.
  EXPECT_THROW(PublicKey::from_blob(unknown.bytes()), FormatError);
}

TEST(PublicKeyBlob, MalformedPointsAndNumbers) {
  const PublicKey p256 = parse_public_key_line(test::read_fixture("ecdsa256.pub"));
  auto point = std::get<EcdsaPublic>(p256.key_data()).point;
  auto blob_with = [](std::string_view curve, std::span<const std::uint8_t> pt) {
    wire::Writer w;
    w.string("ecdsa-sha2-nistp256").string(curve).string(pt);
    return w.take();
  };
  auto error_of = [](const std::vector<std::uint8_t>& blob) {
    try {
      PublicKey::from_blob(blob);
      return std::string("ok");
    } catch (const FormatError& e) {
      return e.debug();
    }
  };
  EXPECT_EQ(error_of(blob_with("nistp256", point)), "ok");
  // A curve name that disagrees with the algorithm name fails even when the point is valid.
  EXPECT_EQ(error_of(blob_with("nistp384", point)), "FormatEncoding");
  // Flipping one bit of a coordinate keeps the encoding well formed but moves the point off the
  // curve.
  point[5] ^= 1;
  EXPECT_EQ(error_of(blob_with("nistp256", point)), "Ecdsa(PointNotOnCurve)");
  // A first byte of 2 on a full-length point is reported as a bad encoding, apart from an
  // off-curve point.
  point[0] = 2;
  EXPECT_EQ(error_of(blob_with("nistp256", point)), "Ecdsa(PointEncoding)");

  // The mpint e here has length 2 and bytes 00 01; a leading zero is allowed only when the next
  // byte's top bit is set.
  wire::Writer rsa;
  rsa.string("ssh-rsa").u32(2).u8(0).u8(1).u32(1).u8(5);  // e with a superfluous zero byte
  EXPECT_EQ(error_of(rsa.bytes()), "Encoding(MpintEncoding)");
}

TEST(PublicKey, DebugRendering) {
  const PublicKey ed = parse_public_key_line(test::read_fixture("ed25519.pub"));
  const std::string d = ed.debug();
  // Only the ends are compared, since the key bytes in between are long.
  EXPECT_TRUE(d.starts_with("PublicKey { key_data: Ed25519(Ed25519PublicKey(")) << d;
  EXPECT_TRUE(d.ends_with(")), comment: \"ed25519 fixture\" }")) << d;
  const PublicKey rsa = parse_public_key_line(test::read_fixture("rsa2048.pub"));
  // The modulus prints with a leading 00 because its top bit is set, and e = 65537 prints as
  // 0x010001.
  EXPECT_TRUE(rsa.debug().starts_with("PublicKey { key_data: Rsa(RsaPublicKey { e: Mpint(0x010001), n: Mpint(0x00"))
      << rsa.debug();
}

}  // namespace
}  // namespace kv::keys
