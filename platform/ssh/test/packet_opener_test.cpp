#include "ssh/packet_opener.hpp"

#include <gtest/gtest.h>

#include <random>

#include "codec_test_util.hpp"
#include "ssh/names.hpp"
#include "ssh/packet_error.hpp"
#include "ssh/packet_sealer.hpp"
#include "wire/endian.hpp"

namespace kv::ssh {
namespace {

// Drains the opener; the kind of the error it throws (the test fails if none comes).
PacketError::Kind failure_of(PacketOpener& o) {
  try {
    while (auto p = o.next()) ADD_FAILURE() << "a packet was delivered";
  } catch (const PacketError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  return PacketError::Kind::Crypto;
}

std::vector<std::uint8_t> payload_of(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> p(n);
  std::mt19937 rng(seed);
  // Half text-like (compressible), half noise.
  for (std::size_t i = 0; i < n; ++i)
    p[i] = i % 2 ? static_cast<std::uint8_t>('a' + i % 13) : static_cast<std::uint8_t>(rng());
  return p;
}

const std::size_t kSizes[] = {0, 1, 15, 16, 17, 255, 1000, 4096, 32768 + 13};
const std::vector<std::uint8_t> kNewKeys = {21};

// A clear NEWKEYS, then payloads of every size in kSizes sealed under the new keys, whole
// and in two parts (a message header, then data read where it lies).
std::vector<std::uint8_t> seal_every_size(PacketSealer& s, const DirectionAlgorithms& algs, const NewKeys& keys) {
  std::vector<std::uint8_t> wire;
  s.seal(kNewKeys, wire);
  s.install(algs, keys.client_to_server);
  s.enable_delayed_compression();
  for (std::size_t n : kSizes) {
    const auto payload = payload_of(n, static_cast<std::uint32_t>(n));
    const std::span<const std::uint8_t> whole(payload);
    const std::size_t head = std::min<std::size_t>(n, 9);
    s.seal(whole, wire);
    s.seal(whole.first(head), whole.subspan(head), wire);
  }
  return wire;
}

// The packet number `delivered` of seal_every_size's stream: NEWKEYS (then the opener takes
// the new keys), or the payload of its size.
void check_sealed_packet(PacketOpener& o, const Packet& packet, std::size_t delivered, const DirectionAlgorithms& algs,
                         const NewKeys& keys) {
  if (delivered == 0) {
    EXPECT_EQ(std::vector<std::uint8_t>(packet.payload.begin(), packet.payload.end()), kNewKeys);
    o.install(algs, keys.client_to_server);
    o.enable_delayed_compression();
  } else {
    const std::size_t n = kSizes[(delivered - 1) / 2];
    EXPECT_EQ(std::vector<std::uint8_t>(packet.payload.begin(), packet.payload.end()),
              payload_of(n, static_cast<std::uint32_t>(n)));
  }
  EXPECT_EQ(packet.sequence, delivered);
}

// Feeds `wire` in random chunks through both input paths, checking every packet opened;
// `delivered` counts them.
void open_in_random_chunks(PacketOpener& o, const std::vector<std::uint8_t>& wire, const DirectionAlgorithms& algs,
                           const NewKeys& keys, std::mt19937& rng, std::size_t& delivered) {
  std::size_t pos = 0;
  for (;;) {
    if (auto packet = o.next()) {
      check_sealed_packet(o, *packet, delivered, algs, keys);
      ++delivered;
      continue;
    }
    ASSERT_GE(o.wanted(), 1u);
    if (pos == wire.size()) break;
    const std::size_t chunk = std::min<std::size_t>(wire.size() - pos, 1 + rng() % 3000);
    if (rng() % 2) {
      o.feed(std::span<const std::uint8_t>(wire).subspan(pos, chunk));
    } else {
      auto room = o.prepare(chunk);
      ASSERT_GE(room.size(), chunk);
      std::copy_n(wire.begin() + static_cast<long>(pos), chunk, room.begin());
      o.commit(chunk);
    }
    pos += chunk;
  }
}

void check_round_trip(std::string_view cipher, std::string_view mac, std::string_view comp, std::mt19937& rng) {
  const DirectionAlgorithms algs{cipher, mac, comp};
  NewKeys keys = test::random_keys(cipher, mac, comp);
  PacketSealer s;
  const std::vector<std::uint8_t> wire = seal_every_size(s, algs, keys);

  PacketOpener o;
  std::size_t delivered = 0;
  ASSERT_NO_FATAL_FAILURE(open_in_random_chunks(o, wire, algs, keys, rng, delivered));
  EXPECT_EQ(delivered, 1 + 2 * std::size(kSizes));
  EXPECT_EQ(o.buffered(), 0u);
  EXPECT_EQ(o.wire_bytes(), wire.size());
  EXPECT_EQ(s.wire_bytes(), wire.size());
  EXPECT_EQ(o.decompressing(), comp != "none");
}

// Every cipher x MAC x compression: a clear NEWKEYS, then payloads of many sizes (empty,
// a byte, blocks +- 1, the largest channel packet) sealed under the new keys, whole and
// in two parts (a message header, then data read where it lies), all fed in random
// chunks through both input paths. The opener must stop at NEWKEYS and decrypt nothing
// after it until the new keys are installed.
TEST(PacketOpener, RoundTripEveryCipherMacCompression) {
  std::mt19937 rng(7);
  int combos = 0;
  for (auto cipher : names::ciphers()) {
    for (auto mac : names::macs()) {
      for (auto comp : names::compressions()) {
        SCOPED_TRACE(std::string(cipher) + " " + std::string(mac) + " " + std::string(comp));
        ASSERT_NO_FATAL_FAILURE(check_round_trip(cipher, mac, comp, rng));
        ++combos;
      }
    }
  }
  EXPECT_EQ(combos, 11 * 7 * 3);
}

// One flipped bit anywhere in a protected packet (length, padding, payload, MAC or tag)
// never yields a payload: a MAC/tag failure, or, where the flip hit an encrypted length,
// a length failure (more bytes are fed so that a grown length, or a CBC drain, cannot
// just wait).
TEST(PacketOpener, TamperingNeverDeliversAPayload) {
  for (auto cipher : names::ciphers()) {
    for (auto mac : names::macs()) {
      const CipherInfo* ci = find_cipher(cipher);
      if (!ci->aead && mac == "none") continue;  // no integrity to test
      if (ci->aead && mac != "none") continue;   // the MAC is ignored: one is enough
      SCOPED_TRACE(std::string(cipher) + " " + std::string(mac));
      NewKeys keys = test::random_keys(cipher, mac);
      const DirectionAlgorithms algs{cipher, mac, "none"};
      PacketSealer s;
      s.install(algs, keys.client_to_server);
      std::vector<std::uint8_t> wire;
      s.seal(payload_of(40, 1), wire);
      const std::vector<std::uint8_t> more(kFailureDrainBytes, 0);
      for (std::size_t i = 0; i < wire.size(); ++i) {
        auto bad = wire;
        bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        PacketOpener o;
        o.install(algs, keys.client_to_server);
        o.feed(bad);
        o.feed(more);
        const auto kind = failure_of(o);
        // Bytes that decide packet_length: the first block when it is encrypted with the
        // packet, else the 4 length bytes.
        const bool head = i < (!ci->aead && !find_mac(mac)->etm ? ci->block_size : 4);
        if (kind != PacketError::Kind::PacketAuth) {
          EXPECT_TRUE(head && kind == PacketError::Kind::PacketLength) << "byte " << i;
        }
      }
    }
  }
}

struct DrainCase {
  const char* what;
  DirectionAlgorithms algs;
  bool first_block;  // tamper with the first block (the length), else with the MAC
  PacketError::Kind kind;
  bool drains;
};

// Feeds the tampered `wire`, then zeros, to a new opener: where the failure is thrown, with
// the stream ending half way through the drain or not.
void check_failure_timing(const DrainCase& c, const NewKeys& keys, const std::vector<std::uint8_t>& wire,
                          bool stream_ends) {
  const std::vector<std::uint8_t> chunk(4093, 0);
  PacketOpener o;
  o.install(c.algs, keys.client_to_server);
  std::size_t fed = 0;
  std::optional<PacketError::Kind> kind;
  auto give = [&](std::span<const std::uint8_t> bytes) {
    o.feed(bytes);
    fed += bytes.size();
    try {
      EXPECT_FALSE(o.next());
    } catch (const PacketError& e) {
      kind = e.kind();
    }
  };
  give(wire);
  if (!c.drains) {
    EXPECT_EQ(kind, c.kind);
    return;
  }
  EXPECT_FALSE(kind);
  if (stream_ends) {
    // Half way the server leaves: the same failure.
    while (fed < kFailureDrainBytes / 2) give(chunk);
    EXPECT_FALSE(kind);
    try {
      o.end_of_stream();
      ADD_FAILURE() << "no failure at the end of the stream";
    } catch (const PacketError& e) {
      EXPECT_EQ(e.kind(), c.kind);
    }
    return;
  }
  while (!kind && fed < 2 * kFailureDrainBytes) {
    EXPECT_EQ(o.wanted(), kFailureDrainBytes - fed);
    give(chunk);
  }
  EXPECT_EQ(kind, c.kind);
  // Thrown by the chunk that reached the amount, not before.
  EXPECT_GE(fed, kFailureDrainBytes);
  EXPECT_LT(fed - chunk.size(), kFailureDrainBytes);
}

// With CBC and an encrypted length, a failed length or MAC check is thrown only once
// kFailureDrainBytes from the packet's start have been read, however early it failed,
// and at the end of the stream when that comes first; other protections fail at once.
TEST(PacketOpener, AFailedCbcPacketIsReportedOnlyAfterTheDrain) {
  const DrainCase cases[] = {
      {"cbc, length", {"aes128-cbc", "hmac-sha2-256", "none"}, true, PacketError::Kind::PacketLength, true},
      {"cbc, mac", {"aes256-cbc", "hmac-sha1", "none"}, false, PacketError::Kind::PacketAuth, true},
      {"cbc etm, mac", {"aes128-cbc", names::kHmacSha256Etm, "none"}, false, PacketError::Kind::PacketAuth, false},
      {"ctr, length", {"aes128-ctr", "hmac-sha2-256", "none"}, true, PacketError::Kind::PacketLength, false},
      {"ctr, mac", {"aes128-ctr", "hmac-sha2-256", "none"}, false, PacketError::Kind::PacketAuth, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NewKeys keys = test::random_keys(c.algs.cipher, c.algs.mac);
    PacketSealer s;
    s.install(c.algs, keys.client_to_server);
    std::vector<std::uint8_t> wire;
    s.seal(payload_of(100, 2), wire);
    // A byte of the first block changes the decrypted length; under CBC it makes noise of
    // the whole block. Past the length's own bytes, a CTR flip would leave the length.
    wire[c.first_block ? 0 : wire.size() - 1] ^= 0x80;

    for (const bool stream_ends : {false, true}) check_failure_timing(c, keys, wire, stream_ends);
  }
}

// packet_length is checked from the first block alone: at least 5, at most the limit
// (256 KiB by default), a block multiple; nothing waits for or makes room for a bad length.
TEST(PacketOpener, LengthLimits) {
  struct L {
    std::uint32_t len;
    bool ok;
  };
  // Clear protection: 4 + length must be a multiple of 8.
  const L cases[] = {{0, false},     {4, false},      {12, true},          {13, false},        {35004, true},
                     {262140, true}, {262148, false}, {0x7FFFFFFC, false}, {0xFFFFFFFC, false}};
  for (const L& c : cases) {
    std::vector<std::uint8_t> head(8, 0);
    wire::store_u32(head.data(), c.len);
    head[4] = 4;
    PacketOpener o;
    o.feed(head);
    if (c.ok) {
      EXPECT_FALSE(o.next()) << c.len;
      EXPECT_EQ(o.wanted(), 4 + c.len - 8) << c.len;
      // Room is made for what is read, not for what the packet announces.
      EXPECT_LT(o.prepare(4096).size(), 64u * 1024) << c.len;
    } else {
      try {
        o.next();
        ADD_FAILURE() << c.len;
      } catch (const PacketError& e) {
        EXPECT_EQ(e.kind(), PacketError::Kind::PacketLength) << c.len;
        EXPECT_EQ(e.number(), c.len);
      }
    }
  }
  // A smaller limit of the opener's own.
  PacketOpener small(1020);
  std::vector<std::uint8_t> head(8, 0);
  wire::store_u32(head.data(), 1028);
  small.feed(head);
  EXPECT_EQ(failure_of(small), PacketError::Kind::PacketLength);
}

TEST(PacketOpener, PaddingLengthSanity) {
  // padding_length below 4, or reaching past the packet.
  for (std::uint8_t pad : {0, 3, 12, 200}) {
    std::vector<std::uint8_t> packet(16, 0);
    wire::store_u32(packet.data(), 12);
    packet[4] = pad;
    PacketOpener o;
    o.feed(packet);
    EXPECT_EQ(failure_of(o), PacketError::Kind::PaddingLength) << int(pad);
  }
  std::vector<std::uint8_t> packet(16, 0);
  wire::store_u32(packet.data(), 12);
  packet[4] = 11;  // an empty payload is delivered as such
  PacketOpener o;
  o.feed(packet);
  auto p = o.next();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->payload.empty());
}

// Sequence numbers are 32 bits and wrap; the MAC of each packet covers its own number,
// and a strict-kex reset starts both sides over at 0.
TEST(PacketOpener, SequenceNumbersWrapAndReset) {
  const DirectionAlgorithms algs{"aes128-ctr", names::kHmacSha256Etm, "none"};
  NewKeys keys = test::random_keys(algs.cipher, algs.mac);
  PacketSealer s;
  PacketOpener o;
  s.install(algs, keys.client_to_server);
  o.install(algs, keys.client_to_server);
  s.reset_sequence(0xFFFFFFFE);
  o.reset_sequence(0xFFFFFFFE);
  std::vector<std::uint8_t> wire;
  EXPECT_EQ(s.seal(kNewKeys, wire), 0xFFFFFFFEu);
  EXPECT_EQ(s.seal(kNewKeys, wire), 0xFFFFFFFFu);
  EXPECT_EQ(s.seal(kNewKeys, wire), 0u);
  EXPECT_EQ(s.sequence(), 1u);
  o.feed(wire);
  for (std::uint32_t want : {0xFFFFFFFEu, 0xFFFFFFFFu, 0u}) {
    auto p = o.next();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->sequence, want);
  }
  s.reset_sequence();
  o.reset_sequence();
  wire.clear();
  EXPECT_EQ(s.seal(kNewKeys, wire), 0u);
  o.feed(wire);
  EXPECT_EQ(o.next()->sequence, 0u);

  // Out of step by one: the MAC does not verify.
  wire.clear();
  s.seal(kNewKeys, wire);
  o.reset_sequence(5);
  o.feed(wire);
  EXPECT_EQ(failure_of(o), PacketError::Kind::PacketAuth);
}

// With compression on, a packet that inflates past the bound is an error, not a payload.
TEST(PacketOpener, DecompressionBombFromThePeer) {
  const DirectionAlgorithms algs{names::kChacha20Poly1305, "none", "zlib"};
  NewKeys keys = test::random_keys(algs.cipher, algs.mac, algs.compression);
  PacketOpener o;
  o.install(algs, keys.client_to_server);
  // A sealer that may compress more than the opener inflates: seal a large payload in pieces
  // of one zlib stream by sealing through our own compressor outside the sealer's limit.
  Compressor c;
  std::vector<std::uint8_t> zeros(kMaxDecompressedPayload + 100, 0), packed;
  c.compress(zeros, packed);
  PacketSealer raw;
  raw.install(DirectionAlgorithms{algs.cipher, algs.mac, "none"}, keys.client_to_server);
  std::vector<std::uint8_t> wire;
  raw.seal(packed, wire);
  o.feed(wire);
  EXPECT_EQ(failure_of(o), PacketError::Kind::DecompressedTooLarge);
}

}  // namespace
}  // namespace kv::ssh
