/*
 * Tests how KEXINIT messages are built, encoded, parsed and negotiated. client_kexinit turns
 * Preferred lists into a KexInit, adding the strict-kex marker on the first exchange.
 * encode_kexinit and parse_kexinit must round-trip that value, and negotiate picks each algorithm
 * from our KexInit and the peer's. The local server helper fills a peer KexInit with one-entry
 * defaults. error_of turns a negotiation failure into its debug text, so tests can compare the
 * whole message.
 */
#include "ssh/kexinit.hpp"

#include <gtest/gtest.h>

#include "ssh/error.hpp"
#include "ssh/names.hpp"

namespace kv::ssh {
namespace {

// A fixed cookie keeps the encoded bytes reproducible; its value is only compared in the round
// trip.
const std::array<std::uint8_t, 16> kCookie{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

KexInit server(std::vector<std::string> kex, std::vector<std::string> host_key = {"ssh-ed25519"},
               std::vector<std::string> ciphers = {"aes128-ctr"}, std::vector<std::string> macs = {"hmac-sha2-256"},
               std::vector<std::string> comp = {"none"}) {
  KexInit k;
  k.kex = std::move(kex);
  k.host_key = std::move(host_key);
  // The chained assignment moves into the s2c field first and then copies it into c2s, so both
  // directions get the same list.
  k.cipher_c2s = k.cipher_s2c = std::move(ciphers);
  k.mac_c2s = k.mac_s2c = std::move(macs);
  k.compression_c2s = k.compression_s2c = std::move(comp);
  return k;
}

std::string error_of(const KexInit& ours, const KexInit& theirs) {
  try {
    negotiate(ours, theirs, true);
  } catch (const Error& e) {
    // The debug text of the Error negotiate throws; "no error" is returned when it succeeds.
    return e.debug();
  }
  return "no error";
}

}  // namespace

TEST(KexInit, FirstExchangeAnnouncesMarkersLaterOnesNoStrictMarkers) {
  Preferred p;
  // "none" is dropped from the offered list and only the client strict marker is appended.
  p.kex = {"curve25519-sha256", "none"};
  auto first = client_kexinit(p, true, kCookie);
  EXPECT_EQ(first.kex, (std::vector<std::string>{"curve25519-sha256", "kex-strict-c-v00@openssh.com"}));
  auto defaults = client_kexinit(Preferred::defaults(), true, kCookie);
  EXPECT_EQ(defaults.kex.size(), names::default_kex().size());  // markers present once
  // With false, only the absence of the two strict markers is checked; other names in the list are
  // not.
  auto later = client_kexinit(Preferred::defaults(), false, kCookie);
  for (const auto& n : later.kex) {
    EXPECT_NE(n, names::kStrictKexClient);
    EXPECT_NE(n, names::kStrictKexServer);
  }
}

TEST(KexInit, EncodeParseRoundTripAndMalformedInput) {
  auto k = client_kexinit(Preferred::defaults(), true, kCookie);
  k.first_kex_packet_follows = true;
  auto bytes = encode_kexinit(k);
  EXPECT_EQ(bytes[0], kMsgKexinit);
  auto back = parse_kexinit(bytes);
  EXPECT_EQ(back.kex, k.kex);
  EXPECT_EQ(back.cipher_s2c, k.cipher_s2c);
  EXPECT_EQ(back.cookie, k.cookie);
  EXPECT_TRUE(back.first_kex_packet_follows);
  // Every truncation fails cleanly.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    // Every prefix, from empty up to one byte short of the whole message.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(parse_kexinit(cut), Error) << n;
  }
  // A name-list length that runs past the end.
  auto bad = bytes;
  // Byte 0 is the message number and bytes 1 to 16 the cookie, so byte 17 is the top byte of the
  // first name-list's 32-bit length; 0xff makes that length far larger than the buffer.
  bad[17] = 0xff;
  EXPECT_THROW(parse_kexinit(bad), Error);
}

TEST(KexInit, NegotiationPicksOurFirstCommonNameAndSkipsMarkers) {
  auto ours = client_kexinit(Preferred::defaults(), true, kCookie);
  auto theirs = server({"diffie-hellman-group14-sha256", "curve25519-sha256", "kex-strict-s-v00@openssh.com"},
                       {"rsa-sha2-256", "ssh-ed25519"}, {"aes128-ctr", "chacha20-poly1305@openssh.com"},
                       {"hmac-sha2-256", "hmac-sha2-512"}, {"none", "zlib@openssh.com"});
  // Our list decides the order, so curve25519 wins although the server lists group14 first. The
  // chacha20 result means our default ciphers place it ahead of aes128-ctr.
  auto n = negotiate(ours, theirs, true);
  EXPECT_EQ(n.kex, "curve25519-sha256");
  EXPECT_EQ(n.host_key, "ssh-ed25519");
  EXPECT_EQ(n.cipher_c2s, "chacha20-poly1305@openssh.com");
  EXPECT_EQ(n.mac_c2s, "");  // AEAD: no MAC
  EXPECT_EQ(n.compression_s2c, "none");
  // strict_kex needs the server's kex-strict-s marker and a true third argument; the false call
  // below keeps it off with the same lists.
  EXPECT_TRUE(n.strict_kex);
  EXPECT_FALSE(negotiate(ours, theirs, false).strict_kex);
  // Markers alone never make a key exchange.
  Preferred only_markers;
  only_markers.kex = {"ext-info-c", "kex-strict-c-v00@openssh.com"};
  only_markers.key_types = {"ssh-ed25519"};
  only_markers.ciphers = {"aes128-ctr"};
  only_markers.macs = {"hmac-sha2-256"};
  only_markers.compressions = {"none"};
  auto lone = client_kexinit(only_markers, true, kCookie);
  auto both_markers = server({"ext-info-c", "kex-strict-c-v00@openssh.com"});
  // Markers are skipped when matching, so no key exchange is common; the error shows both full
  // lists joined by commas.
  EXPECT_EQ(error_of(lone, both_markers),
            "NoCommonAlgorithm { kind: Kex, ours: \"ext-info-c,kex-strict-c-v00@openssh.com\", theirs: "
            "\"ext-info-c,kex-strict-c-v00@openssh.com\" }");
}

TEST(KexInit, NoCommonAlgorithmNamesTheList) {
  Preferred p = Preferred::defaults();
  // An empty cipher list renders as "" in the error.
  p.ciphers = {};
  auto ours = client_kexinit(p, true, kCookie);
  auto theirs = server({"curve25519-sha256"});
  EXPECT_EQ(error_of(ours, theirs), "NoCommonAlgorithm { kind: Cipher, ours: \"\", theirs: \"aes128-ctr\" }");
  p = Preferred::defaults();
  p.macs = {"hmac-sha1"};
  EXPECT_EQ(error_of(client_kexinit(p, true, kCookie), theirs),
            "NoCommonAlgorithm { kind: Mac, ours: \"hmac-sha1\", theirs: \"hmac-sha2-256\" }");
}

TEST(KexInit, WrongGuessIsIgnoredRightGuessIsKept) {
  auto ours = client_kexinit(Preferred::defaults(), true, kCookie);
  auto theirs = server({"diffie-hellman-group14-sha256", "curve25519-sha256"});
  theirs.first_kex_packet_follows = true;
  // ignore_guessed_packet is set when the peer's first kex or first host key differs from the one
  // negotiated. group14 first is a wrong guess; swapping the kex list makes it right; then
  // rsa-sha2-512 first against the negotiated ssh-ed25519 makes it wrong again.
  EXPECT_TRUE(negotiate(ours, theirs, true).ignore_guessed_packet);
  theirs.kex = {"curve25519-sha256", "diffie-hellman-group14-sha256"};
  EXPECT_FALSE(negotiate(ours, theirs, true).ignore_guessed_packet);
  theirs.host_key = {"rsa-sha2-512", "ssh-ed25519"};
  EXPECT_TRUE(negotiate(ours, theirs, true).ignore_guessed_packet);
}

}  // namespace kv::ssh
