/*
 * Checks signing and verification with the fixture private keys against each other and against the
 * ssh-keygen and openssl tools. Signatures made here must verify with the matching public key and
 * with the tools, and signatures the tools make must verify here. SSHSIG files are assembled and
 * taken apart by hand with wire::Writer and wire::Reader, so ssh-keygen -Y can exchange signatures
 * with PrivateKey::sign and PublicKey::verify. Tool runs write into a TempDir, and private
 * fixtures are copied there with mode 600 before ssh-keygen reads them.
 */
#include "keys/private_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "crypto/digest.hpp"
#include "fixtures.hpp"
#include "keys/base64.hpp"
#include "keys/decode.hpp"
#include "keys/error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::keys {
namespace {
using test::bytes;
using test::read_fixture;

// This is the namespace passed to ssh-keygen -n, and it also goes inside the signed data and the
// armour; all three must agree for verification to pass.
constexpr std::string_view kNamespace = "file";
const std::string kMessage = "the message that gets signed\n";

// Decodes with std::nullopt as the passphrase, so only the unencrypted .openssh fixtures are
// loaded this way.
PrivateKey fixture_key(const std::string& family) {
  return decode_secret_key(read_fixture(family + ".openssh"), std::nullopt);
}

// The data an SSHSIG signature covers (OpenSSH's PROTOCOL.sshsig), hashing with SHA-512.
std::vector<std::uint8_t> sshsig_signed_data(std::string_view message) {
  // The magic is written raw, without a length prefix. The message is hashed first, and the key
  // signs that hash. The empty string fills the reserved position.
  wire::Writer w;
  w.raw(bytes("SSHSIG")).string(kNamespace).string("").string("sha512").string(crypto::sha512(bytes(message)));
  return w.take();
}

// Envelope order: raw magic, version 1, public key blob, namespace, reserved, hash name,
// signature; sshsig_signature reads the fields back in the same order.
std::string sshsig_armour(const PublicKey& key, std::span<const std::uint8_t> signature_blob) {
  wire::Writer w;
  w.raw(bytes("SSHSIG"))
      .u32(1)
      .string(key.to_blob())
      .string(kNamespace)
      .string("")
      .string("sha512")
      .string(signature_blob);
  const std::string b64 = base64_encode(w.bytes());
  std::string out = "-----BEGIN SSH SIGNATURE-----\n";
  // Wrapped at 70 characters a line; sshsig_signature joins the lines whatever their width.
  for (std::size_t i = 0; i < b64.size(); i += 70) out += b64.substr(i, 70) + "\n";
  return out + "-----END SSH SIGNATURE-----\n";
}

// The signature blob inside an armoured SSHSIG file.
std::vector<std::uint8_t> sshsig_signature(std::string_view armoured) {
  std::string b64;
  for (std::size_t pos = 0; pos < armoured.size();) {
    std::size_t end = armoured.find('\n', pos);
    if (end == std::string_view::npos) end = armoured.size();
    const auto line = armoured.substr(pos, end - pos);
    // Unlike pem_body, no header lines are skipped, since SSHSIG armour holds only markers and
    // base64.
    if (!line.starts_with("-----")) b64 += line;
    pos = end + 1;
  }
  const auto blob = base64_decode(b64).value();
  wire::Reader r(blob);
  // Skips the 6-byte magic and the version, then four length-prefixed fields (public key,
  // namespace, reserved, hash name), so the fifth string read is the signature.
  r.raw(6);
  r.u32();
  r.bytes();
  r.bytes();
  r.bytes();
  r.bytes();
  const auto sig = r.bytes();
  return {sig.begin(), sig.end()};
}

// A private fixture copied where ssh-keygen accepts it (mode 600).
std::string private_copy(const test::TempDir& dir, const std::string& fixture) {
  const auto path = dir / fixture;
  test::write_file(path, read_fixture(fixture));
  // write_file leaves the default mode, so the mode is set after the file is written.
  chmod(path.c_str(), 0600);
  return path.string();
}

TEST(PrivateKey, SignaturesVerifyWithTheirPublicKeyOnly) {
  for (const char* family : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa2048", "rsa3072"}) {
    SCOPED_TRACE(family);
    const PrivateKey key = fixture_key(family);
    const PublicKey pub = key.public_key();
    // The other key is always a different family: ed25519 is checked against ecdsa256, and every
    // other family against ed25519.
    const PublicKey other = fixture_key(std::string(family) == "ed25519" ? "ecdsa256" : "ed25519").public_key();
    // Every family signs under all three hashes; only RSA changes its signature name with them, as
    // the checks after the loop show.
    for (RsaHash hash : {RsaHash::Sha1, RsaHash::Sha256, RsaHash::Sha512}) {
      const auto sig = key.sign(bytes("data"), hash);
      // The algorithm name at the head of the signature blob must equal what the key reports for
      // that hash.
      EXPECT_EQ(signature_algorithm_name(sig), key.signature_algorithm(hash));
      EXPECT_TRUE(pub.verify(sig, bytes("data")));
      EXPECT_FALSE(pub.verify(sig, bytes("date")));
      EXPECT_FALSE(other.verify(sig, bytes("data")));
      auto damaged = sig;
      damaged.back() ^= 1;
      EXPECT_FALSE(pub.verify(damaged, bytes("data")));
      // A signature one byte short must also fail to verify.
      EXPECT_FALSE(pub.verify(std::span(sig).first(sig.size() - 1), bytes("data")));
    }
  }
  // RSA names its hash; other keys ignore the choice.
  EXPECT_EQ(fixture_key("rsa2048").signature_algorithm(RsaHash::Sha1), "ssh-rsa");
  EXPECT_EQ(fixture_key("rsa2048").signature_algorithm(RsaHash::Sha256), "rsa-sha2-256");
  EXPECT_EQ(fixture_key("ed25519").signature_algorithm(RsaHash::Sha1), "ssh-ed25519");
  EXPECT_EQ(fixture_key("ecdsa521").signature_algorithm(RsaHash::Sha1), "ecdsa-sha2-nistp521");
}

TEST(PrivateKey, CopiesAreIndependent) {
  // Destroying the original before the copy is used shows the copy still signs after the original
  // is gone.
  std::optional<PrivateKey> original = fixture_key("ecdsa384");
  const PrivateKey copy = *original;
  const PublicKey pub = original->public_key();
  original.reset();
  EXPECT_TRUE(pub.verify(copy.sign(bytes("x")), bytes("x")));
  EXPECT_EQ(copy.public_key().comment(), "ecdsa 384 fixture");
}

TEST(PrivateKey, OurSignaturesVerifyWithSshKeygen) {
  test::TempDir dir;
  test::write_file(dir / "message", kMessage);
  for (const char* family : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa2048"}) {
    // SHA-1 is left out here; the openssl test below covers it.
    for (RsaHash hash : {RsaHash::Sha256, RsaHash::Sha512}) {
      SCOPED_TRACE(std::string(family) + " " + std::string(rsa_signature_name(hash)));
      const PrivateKey key = fixture_key(family);
      const PublicKey pub = key.public_key();
      // The allowed-signers file maps the principal signer@test, given to -I, to this key's
      // algorithm name and blob.
      test::write_file(dir / "allowed", "signer@test " + std::string(pub.algorithm().name()) + " " +
                                            base64_encode(pub.to_blob()) + "\n");
      test::write_file(dir / "message.sig", sshsig_armour(pub, key.sign(sshsig_signed_data(kMessage), hash)));
      const std::string cmd = "ssh-keygen -Y verify -f " + (dir / "allowed").string() + " -I signer@test -n file -s " +
                              (dir / "message.sig").string() + " < " + (dir / "message").string() + " 2>&1";
      std::string out;
      // stderr comes through 2>&1, so a failure prints ssh-keygen's reason.
      EXPECT_EQ(test::run(cmd, &out), 0) << out;
      // The same signature over other data is refused by ssh-keygen too.
      test::write_file(dir / "message.sig", sshsig_armour(pub, key.sign(sshsig_signed_data("other"), hash)));
      EXPECT_NE(test::run(cmd, &out), 0) << out;
    }
  }
}

TEST(PrivateKey, OurRsaSignaturesVerifyWithOpenssl) {
  // ssh-keygen no longer accepts SHA-1 signatures, so the PKCS#1 signatures are checked
  // with the openssl tool over the raw data for every hash.
  test::TempDir dir;
  test::write_file(dir / "data", kMessage);
  std::string pem;
  // ssh-keygen -e -m PKCS8 converts the public line to a PEM public key that openssl dgst -verify
  // reads.
  ASSERT_EQ(test::run("ssh-keygen -e -m PKCS8 -f " + (test::fixture_dir() / "rsa2048.pub").string(), &pem), 0);
  test::write_file(dir / "pub.pem", pem);
  const PrivateKey key = fixture_key("rsa2048");
  for (auto [hash, name] :
       {std::pair{RsaHash::Sha1, "sha1"}, {RsaHash::Sha256, "sha256"}, {RsaHash::Sha512, "sha512"}}) {
    const auto sig = key.sign(bytes(kMessage), hash);
    // The signature blob is an algorithm-name string followed by a string with the raw PKCS#1
    // signature; openssl gets only the second.
    wire::Reader r(sig);
    r.bytes();
    const auto raw = r.bytes();
    test::write_file(dir / "sig", std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
    std::string out;
    EXPECT_EQ(test::run("openssl dgst -" + std::string(name) + " -verify " + (dir / "pub.pem").string() +
                            " -signature " + (dir / "sig").string() + " " + (dir / "data").string() + " 2>&1",
                        &out),
              0)
        << name << ": " << out;
  }
}

TEST(PublicKeyVerify, SignaturesMadeBySshKeygenAndOpenssl) {
  test::TempDir dir;
  test::write_file(dir / "message", kMessage);
  for (const char* family : {"ed25519", "ecdsa256", "ecdsa384", "ecdsa521", "rsa2048", "rsa3072", "dsa"}) {
    SCOPED_TRACE(family);
    const std::string key = private_copy(dir, std::string(family) + ".openssh");
    std::string out;
    // ssh-keygen -Y sign writes its output next to the message as message.sig, which is read just
    // below.
    ASSERT_EQ(test::run("ssh-keygen -Y sign -q -f " + key + " -n file " + (dir / "message").string() + " 2>&1", &out),
              0)
        << out;
    const auto sig = sshsig_signature(test::read_file(dir / "message.sig"));
    // Removed so each family's run starts without the previous family's signature file.
    std::filesystem::remove(dir / "message.sig");
    const PublicKey pub = parse_public_key_line(read_fixture(std::string(family) + ".pub"));
    // The signature covers the SSHSIG signed data, so verify gets that data, not the raw message.
    EXPECT_TRUE(pub.verify(sig, sshsig_signed_data(kMessage)));
    EXPECT_FALSE(pub.verify(sig, sshsig_signed_data("other")));
  }
  // "ssh-rsa" and "rsa-sha2-256" signatures by openssl over the raw data.
  const PublicKey rsa = parse_public_key_line(read_fixture("rsa2048.pub"));
  const std::string pem = private_copy(dir, "rsa2048.pem");
  for (auto [name, sig_alg] : {std::pair{"sha1", "ssh-rsa"}, {"sha256", "rsa-sha2-256"}, {"sha512", "rsa-sha2-512"}}) {
    ASSERT_EQ(test::run("openssl dgst -" + std::string(name) + " -sign " + pem + " -out " + (dir / "sig").string() +
                        " " + (dir / "message").string()),
              0);
    const std::string raw = test::read_file(dir / "sig");
    wire::Writer blob;
    // Wraps openssl's raw signature in the SSH layout: an algorithm-name string, then a signature
    // string.
    blob.string(sig_alg).string(bytes(raw));
    EXPECT_TRUE(rsa.verify(blob.bytes(), bytes(kMessage))) << sig_alg;
    // A signature is only good under the name of its own hash.
    wire::Writer renamed;
    // Same bytes under another hash name: the ssh-rsa signature is relabelled rsa-sha2-256, and
    // the others are relabelled ssh-rsa.
    renamed.string(std::string_view(sig_alg) == "ssh-rsa" ? "rsa-sha2-256" : "ssh-rsa").string(bytes(raw));
    EXPECT_FALSE(rsa.verify(renamed.bytes(), bytes(kMessage))) << sig_alg;
  }
}

}  // namespace
}  // namespace kv::keys
