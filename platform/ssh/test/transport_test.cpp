#include "ssh/transport.hpp"

#include <gtest/gtest.h>

#include "ssh/detail/wire.hpp"
#include "ssh/error.hpp"
#include "ssh/names.hpp"

namespace kv::ssh {
namespace {

// The server side of a key exchange before NEWKEYS: clear packets, scripted.
class Script {
 public:
  Script() : transport_(std::make_shared<Config>(config()), "SSH-2.0-scripted") {
    transport_.start(Transport::Clock::now());
  }
  static Config config() {
    Config c;
    c.preferred.kex = {"curve25519-sha256"};
    return c;
  }

  // Feeds one clear packet; returns the events it produced or the error's rendering.
  std::string feed(const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> wire;
    sealer_.seal(payload, wire);
    transport_.feed(wire);
    try {
      std::string events;
      while (auto ev = transport_.poll()) events += "event " + std::to_string(static_cast<int>(ev->kind)) + ";";
      return events;
    } catch (const Error& e) {
      return e.debug();
    }
  }
  Transport& transport() { return transport_; }
  // What we sent, as payloads.
  std::vector<std::vector<std::uint8_t>> sent() {
    opener_.feed(transport_.output());
    transport_.output().clear();
    std::vector<std::vector<std::uint8_t>> out;
    while (auto p = opener_.next()) out.push_back(std::move(p->payload));
    return out;
  }

 private:
  Transport transport_;
  PacketSealer sealer_;
  PacketOpener opener_;
};

std::vector<std::uint8_t> server_kexinit(bool strict, bool guess = false, std::vector<std::string> kex = {}) {
  KexInit k;
  k.kex = kex.empty() ? std::vector<std::string>{"curve25519-sha256"} : kex;
  if (strict) k.kex.emplace_back(names::kStrictKexServer);
  k.host_key = {"ssh-ed25519"};
  k.cipher_c2s = k.cipher_s2c = {"aes128-ctr"};
  k.mac_c2s = k.mac_s2c = {"hmac-sha2-256"};
  k.compression_c2s = k.compression_s2c = {"none"};
  k.first_kex_packet_follows = guess;
  return encode_kexinit(k);
}

const std::vector<std::uint8_t> kIgnore = {kMsgIgnore, 0, 0, 0, 0};
const std::vector<std::uint8_t> kDebug = {kMsgDebug, 0, 0, 0, 0, 1, 'x', 0, 0, 0, 0};
const std::vector<std::uint8_t> kBogusReply = {31, 0, 0, 0, 0};

TEST(Transport, OurFirstKexinitCarriesTheMarkersAndTheInitFollowsTheServers) {
  Script s;
  auto first = s.sent();
  ASSERT_EQ(first.size(), 1u);
  auto ours = parse_kexinit(first[0]);
  EXPECT_EQ(ours.kex, (std::vector<std::string>{"curve25519-sha256", "kex-strict-c-v00@openssh.com"}));
  EXPECT_EQ(s.feed(server_kexinit(true)), "");
  auto next = s.sent();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0][0], 30);  // KEX_ECDH_INIT
}

TEST(Transport, StrictKeyExchangeViolations) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint8_t>> packets;
    std::string result;  // of the last packet
  };
  const std::vector<std::uint8_t> userauth = {50, 0, 0, 0, 0};
  const Case cases[] = {
      {"ignore before a strict kexinit", {kIgnore, server_kexinit(true)}, "StrictKexViolation { message: 2 }"},
      {"ignore before a plain kexinit", {kIgnore, server_kexinit(false)}, ""},
      {"ignore during a strict first exchange", {server_kexinit(true), kIgnore}, "StrictKexViolation { message: 2 }"},
      {"debug during a strict first exchange", {server_kexinit(true), kDebug}, "StrictKexViolation { message: 4 }"},
      {"ignore during a plain first exchange", {server_kexinit(false), kIgnore}, ""},
      {"a reply of another method, strict", {server_kexinit(true), {33, 0}}, "StrictKexViolation { message: 33 }"},
      {"a reply of another method, plain", {server_kexinit(false), {33, 0}}, "UnexpectedMessage(33)"},
      {"userauth before the first exchange", {userauth}, "UnexpectedMessage(50)"},
      {"userauth during a strict exchange", {server_kexinit(true), userauth}, "StrictKexViolation { message: 50 }"},
      {"a second kexinit", {server_kexinit(false), server_kexinit(false)}, "UnexpectedMessage(20)"},
      {"a truncated kexinit", {{20, 1, 2, 3}}, "MalformedMessage(20)"},
      {"an empty payload", {{}}, "Protocol(\"empty payload\")"},
      {"disconnect during a strict exchange", {server_kexinit(true), {kMsgDisconnect, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}},
       "event 4;"},
  };
  for (const auto& c : cases) {
    Script s;
    std::string result;
    for (const auto& p : c.packets) result = s.feed(p);
    EXPECT_EQ(result, c.result) << c.what;
  }
}

TEST(Transport, AWrongGuessIsIgnoredARightOneIsNot) {
  // Wrong guess: the server preferred another method; its guessed packet is dropped.
  Script wrong;
  EXPECT_EQ(wrong.feed(server_kexinit(false, true, {"diffie-hellman-group14-sha256", "curve25519-sha256"})), "");
  EXPECT_EQ(wrong.feed(kBogusReply), "");
  // Right guess: the packet is the real reply (here malformed, so it fails).
  Script right;
  EXPECT_EQ(right.feed(server_kexinit(false, true)), "");
  EXPECT_NE(right.feed(kBogusReply), "");
}

TEST(Transport, UpperLayerMessagesWaitForTheEndOfTheExchange) {
  Script s;
  s.sent();
  EXPECT_EQ(s.feed(server_kexinit(false)), "");
  // Held back: only the exchange's own messages go out while it runs.
  const std::vector<std::uint8_t> request = {5, 0, 0, 0, 1, 'x'};
  s.transport().send(request);
  auto out = s.sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], 30);
  // A disconnect is not held back.
  s.transport().send_disconnect(11, "bye", "");
  out = s.sent();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0][0], kMsgDisconnect);
}

TEST(Transport, ExtInfoGivesTheServersSignatureAlgorithms) {
  detail::Writer w(kMsgExtInfo);
  w.u32(2).string("ping@openssh.com").string("0").string("server-sig-algs").string("ssh-ed25519,rsa-sha2-512");
  EXPECT_EQ(parse_ext_info(w.bytes()), (std::vector<std::string>{"ssh-ed25519", "rsa-sha2-512"}));
  detail::Writer none(kMsgExtInfo);
  none.u32(0);
  EXPECT_FALSE(parse_ext_info(none.bytes()).has_value());
  auto cut = w.bytes();
  cut.pop_back();
  EXPECT_THROW(parse_ext_info(cut), Error);
  detail::Writer lying(kMsgExtInfo);
  lying.u32(1000);
  EXPECT_THROW(parse_ext_info(lying.bytes()), Error);
}

}  // namespace
}  // namespace kv::ssh
