/*
 * Tests the two ways to build an Identity and its error path. A key parsed from a wire blob and
 * the same key passed in already parsed must give the same blob and debug text. Blobs the key
 * library rejects must come out as KeyError, with debug text that starts with the expected case.
 */
#include "agent/identity.hpp"

#include <gtest/gtest.h>

#include "keys/error.hpp"
#include "wire/writer.hpp"

namespace kv::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds a minimal key blob: the type name as an SSH string, then 32 bytes of 5 as the key body.
Bytes ed25519_blob() {
  wire::Writer w;
  w.string(std::string_view("ssh-ed25519")).string(Bytes(32, 5));
  return w.take();
}

TEST(Identity, AListedPlainKeyAndTheSameKeyGivenByTheCallerAreAlike) {
  const Identity listed = Identity::from_blob(ed25519_blob(), "me@host");
  // The key's own comment "its own" is replaced by the one passed in, so both identities must show
  // me@host.
  const Identity given = Identity::from_public_key(keys::PublicKey::from_blob(ed25519_blob(), "its own"), "me@host");
  for (const Identity* id : {&listed, &given}) {
    EXPECT_EQ(id->blob(), ed25519_blob());
    EXPECT_EQ(id->debug(),
              "PublicKey { key: " + keys::PublicKey::from_blob(ed25519_blob()).debug() + ", comment: \"me@host\" }");
  }
}

TEST(Identity, BlobsTheKeyLibraryRefusesAreKeyErrors) {
  wire::Writer bad_cert;  // a certificate name over a body that is not a certificate
  bad_cert.string(std::string_view("ssh-ed25519-cert-v01@openssh.com")).string(Bytes(3, 0));
  // An empty blob and a length prefix of 50 over one byte both fail at the length read. The
  // certificate name over three zero bytes gets as far as the key library.
  const std::pair<Bytes, std::string> cases[] = {
      {{}, "SshEncoding(Length)"},
      {{0, 0, 0, 50, 'a'}, "SshEncoding(Length)"},
      {bad_cert.take(), "SshKey("},
  };
  for (const auto& [blob, prefix] : cases) {
    try {
      Identity::from_blob(blob, "");
      FAIL() << prefix;
    } catch (const keys::KeyError& e) {
      EXPECT_TRUE(e.debug().starts_with(prefix)) << e.debug();
    }
  }
}

}  // namespace
}  // namespace kv::agent
