#include "ssh/transport.hpp"

#include <gtest/gtest.h>

#include "ssh/connection_messages.hpp"
#include "ssh/error.hpp"
#include "ssh/host_key.hpp"
#include "ssh/names.hpp"
#include "ssh/test/support/server_transport.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

using test::HostKeyPlay;
using test::ServerTransport;

// The server side of a key exchange before NEWKEYS: clear packets, scripted.
class Script {
 public:
  // `skip_sent`: our first packet goes out with that sequence number.
  explicit Script(std::uint32_t skip_sent = 0) : transport_(std::make_shared<Config>(config()), "SSH-2.0-scripted") {
    transport_.skip_sequence_numbers(skip_sent, 0);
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
    while (auto p = opener_.next()) out.emplace_back(p->payload.begin(), p->payload.end());
    return out;
  }

 private:
  Transport transport_;
  PacketSealer sealer_;
  PacketOpener opener_;
};

std::vector<std::uint8_t> server_kexinit(bool strict, bool guess = false, const std::vector<std::string>& kex = {}) {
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
      {"disconnect during a strict exchange",
       {server_kexinit(true), {kMsgDisconnect, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}},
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

// The first exchange of a strict session must run on the sequence numbers it started
// with: a number that wraps there (in either direction) ends the session; a plain
// session lets it wrap as RFC 4253 does.
TEST(Transport, ASequenceNumberWrapInTheFirstStrictExchangeIsFatal) {
  const std::string wrapped = "KexFailed(\"sequence number wrapped during the first key exchange\")";
  struct Case {
    const char* what;
    std::uint32_t skip_sent, skip_received;
    std::vector<std::vector<std::uint8_t>> packets;
    std::string result;  // of the last packet
  };
  const Case cases[] = {
      {"their kexinit takes the last number, strict", 0, UINT32_MAX, {server_kexinit(true)}, wrapped},
      {"their kexinit takes the last number, plain", 0, UINT32_MAX, {server_kexinit(false)}, ""},
      {"their next packet takes it, strict", 0, UINT32_MAX - 1, {server_kexinit(true), kIgnore}, wrapped},
      {"our kexinit takes the last number, strict", UINT32_MAX, 0, {server_kexinit(true)}, wrapped},
      {"our init message takes it, strict", UINT32_MAX - 1, 0, {server_kexinit(true)}, wrapped},
      {"our init message takes it, plain", UINT32_MAX - 1, 0, {server_kexinit(false)}, ""},
      {"short of the wrap, strict", UINT32_MAX - 2, UINT32_MAX - 1, {server_kexinit(true)}, ""},
  };
  for (const auto& c : cases) {
    Script s(c.skip_sent);
    s.transport().skip_sequence_numbers(0, c.skip_received);
    std::string result;
    for (const auto& p : c.packets) result = s.feed(p);
    EXPECT_EQ(result, c.result) << c.what;
  }
}

// A client transport and a test server joined in memory.
class Pair {
 public:
  explicit Pair(bool strict)
      : client_(std::make_shared<Config>(), "SSH-2.0-scripted"),
        server_(Config().client_id, "SSH-2.0-scripted", strict) {
    client_.start(Transport::Clock::now());
  }
  // One key exchange that the server starts (both start the first one).
  void key_exchange() {
    server_.key_exchange(play_, [this] { return recv(); });
    pump();
  }
  // Hands the server's bytes over and runs the client on them; returns its event kinds.
  std::vector<TransportEvent::Kind> pump() {
    client_.feed(server_.out());
    server_.out().clear();
    std::vector<TransportEvent::Kind> kinds;
    while (auto ev = client_.poll()) {
      kinds.push_back(ev->kind);
      if (ev->kind == TransportEvent::Kind::CheckHostKey) {
        verify_host_key(ev->check);
        client_.host_key_accepted();
      }
    }
    return kinds;
  }
  Transport& client() { return client_; }
  ServerTransport& server() { return server_; }

 private:
  std::vector<std::uint8_t> recv() {
    for (;;) {
      if (auto p = server_.next()) return *p;
      pump();
      if (client_.output().empty()) throw std::runtime_error("the client has nothing to send");
      server_.feed(client_.output());
      client_.output().clear();
    }
  }
  Transport client_;
  ServerTransport server_;
  HostKeyPlay play_{"ssh-ed25519", test::fresh_ed25519_key()};
};

// Besides bytes and time, 2^31 packets either way since the last exchange call for a
// new one, long before a sequence number could come round again; the new exchange
// starts the count over, whether the numbers themselves go on (plain) or restart (strict).
TEST(Transport, ReKeysBeforeASequenceNumberCouldWrap) {
  const std::vector<std::uint8_t> ignore = {kMsgIgnore, 0, 0, 0, 0};
  for (int run = 0; run < 4; ++run) {
    const bool strict = run < 2, sending = run % 2 == 0;
    SCOPED_TRACE(std::string(sending ? "sending" : "receiving") + (strict ? ", strict" : ", plain"));
    Pair p(strict);
    p.key_exchange();
    ASSERT_FALSE(p.client().session_id().empty());
    ASSERT_EQ(p.client().strict_kex(), strict);
    const auto now = Transport::Clock::now();
    // Both ends of the direction skip the same numbers, so the MACs still verify.
    if (sending) {
      p.client().skip_sequence_numbers(kRekeyPackets - 2, 0);
      p.server().opener().reset_sequence(p.server().opener().sequence() + kRekeyPackets - 2);
    } else {
      p.client().skip_sequence_numbers(0, kRekeyPackets - 2);
      p.server().sealer().reset_sequence(p.server().sealer().sequence() + kRekeyPackets - 2);
    }
    for (int packet = 0; packet < 2; ++packet) {
      EXPECT_FALSE(p.client().rekey_due(now)) << packet;
      if (sending) {
        p.client().send(ignore);
        p.server().feed(p.client().output());
        p.client().output().clear();
        EXPECT_EQ(p.server().next(), ignore);
      } else {
        p.server().send(ignore);
        EXPECT_TRUE(p.pump().empty());
      }
    }
    EXPECT_TRUE(p.client().rekey_due(now));
    p.client().start_rekey(now);
    p.key_exchange();
    EXPECT_FALSE(p.client().kex_in_progress());
    EXPECT_FALSE(p.client().rekey_due(now));
    // Both ends still agree on the numbers.
    p.client().send(ignore);
    p.server().feed(p.client().output());
    p.client().output().clear();
    EXPECT_EQ(p.server().next(), ignore);
    p.server().send(ignore);
    EXPECT_TRUE(p.pump().empty());
  }
}

// An UNIMPLEMENTED names the sequence number the server saw (or the one after it): it
// comes out as the id of the request sent with it, once, also for a request held back
// during a re-key (strict or not); one for any other message, or for an answered
// request, is passed over.
TEST(Transport, UnimplementedNamesTheRequestSentWithThatSequenceNumber) {
  const std::vector<std::uint8_t> request = {kMsgGlobalRequest, 0, 0, 0, 1, 'x', 1};
  const std::vector<std::uint8_t> ignore = {kMsgIgnore, 0, 0, 0, 0};
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "plain");
    Pair p(strict);
    p.key_exchange();
    // The sequence numbers the server sees our messages (other than the exchange's) with.
    auto server_reads = [&] {
      p.server().feed(p.client().output());
      p.client().output().clear();
      std::vector<std::uint32_t> seqs;
      while (auto m = p.server().next()) {
        if ((*m)[0] == kMsgGlobalRequest || (*m)[0] == kMsgIgnore) seqs.push_back(p.server().last_sequence());
      }
      return seqs;
    };
    auto unimplemented = [&](std::uint32_t seq) {
      p.server().send(wire::Writer(kMsgUnimplemented).u32(seq).take());
      p.client().feed(p.server().out());
      p.server().out().clear();
      std::optional<std::uint64_t> got;
      while (auto ev = p.client().poll()) {
        EXPECT_EQ(ev->kind, TransportEvent::Kind::Unimplemented);
        got = ev->request;
      }
      return got;
    };
    const auto a = p.client().send_request(request, {});
    p.client().send(ignore);
    const auto b = p.client().send_request(request, {});
    const auto c = p.client().send_request(request, {});
    p.client().answered(c);
    auto seqs = server_reads();
    ASSERT_EQ(seqs.size(), 4u);
    EXPECT_EQ(unimplemented(seqs[0]), a);
    EXPECT_EQ(unimplemented(seqs[1]), std::nullopt) << "not a request";
    EXPECT_EQ(unimplemented(seqs[2]), b);
    EXPECT_EQ(unimplemented(seqs[3]), std::nullopt) << "answered";
    EXPECT_EQ(unimplemented(seqs[0]), std::nullopt) << "once";
    // Held back while a re-key runs, sealed after it (a strict session's numbers restart).
    p.client().start_rekey(Transport::Clock::now());
    const auto d = p.client().send_request(request, {});
    p.key_exchange();
    auto after = server_reads();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(unimplemented(after[0]), d);

    // A server that names the number after the message's: a global request still
    // unanswered there is the one meant, before a request with the number itself;
    // another request is found there when no request has the number itself.
    const std::vector<std::uint8_t> channel_request = {kMsgChannelRequest, 0, 0, 0, 0, 0, 0, 0, 1, 'x', 1};
    const auto e = p.client().send_request(request, {});
    const auto f = p.client().send_request(channel_request, {});
    seqs = server_reads();
    ASSERT_EQ(seqs.size(), 1u);  // the channel request is not counted there
    EXPECT_EQ(unimplemented(seqs[0] + 1), e);
    EXPECT_EQ(unimplemented(seqs[0] + 2), f);
  }
}

TEST(Transport, ExtInfoGivesTheServersSignatureAlgorithms) {
  wire::Writer w(kMsgExtInfo);
  w.u32(2).string("ping@openssh.com").string("0").string("server-sig-algs").string("ssh-ed25519,rsa-sha2-512");
  EXPECT_EQ(parse_ext_info(w.bytes()), (std::vector<std::string>{"ssh-ed25519", "rsa-sha2-512"}));
  wire::Writer none(kMsgExtInfo);
  none.u32(0);
  EXPECT_FALSE(parse_ext_info(none.bytes()).has_value());
  auto cut = w.bytes();
  cut.pop_back();
  EXPECT_THROW(parse_ext_info(cut), Error);
  wire::Writer lying(kMsgExtInfo);
  lying.u32(1000);
  EXPECT_THROW(parse_ext_info(lying.bytes()), Error);
}

}  // namespace
}  // namespace kv::ssh
