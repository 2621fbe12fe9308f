#include "sftp/framer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kv::sftp {
namespace {

// Feeds `bytes` in chunks of at most `chunk` and collects what comes out.
std::vector<PacketFramer::Framed> feed(PacketFramer& f, const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
  std::vector<PacketFramer::Framed> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto buf = f.buffer();
    EXPECT_FALSE(buf.empty());
    const std::size_t n = std::min({chunk, buf.size(), bytes.size() - pos});
    std::memcpy(buf.data(), bytes.data() + pos, n);
    pos += n;
    if (auto p = f.commit(n)) out.push_back(std::move(*p));
  }
  return out;
}

std::vector<std::uint8_t> payload_of(const PacketFramer::Framed& framed) {
  const auto* p = std::get_if<std::vector<std::uint8_t>>(&framed);
  return p ? *p : std::vector<std::uint8_t>{0xEE};
}

void put_packet(std::vector<std::uint8_t>& out, std::uint32_t length, std::uint8_t fill) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (24 - 8 * i)));
  out.resize(out.size() + length, fill);
}

TEST(SftpFramer, SplitsPacketsWhateverTheChunking) {
  const std::vector<std::uint8_t> stream{0, 0, 0, 2, 101, 7, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3};
  for (std::size_t chunk : {1u, 3u, 64u}) {
    PacketFramer f;
    auto packets = feed(f, stream, chunk);
    ASSERT_EQ(packets.size(), 3u) << chunk;
    EXPECT_EQ(payload_of(packets[0]), (std::vector<std::uint8_t>{101, 7}));
    EXPECT_TRUE(payload_of(packets[1]).empty());
    EXPECT_EQ(payload_of(packets[2]), (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

// A packet far larger than the first allocation comes out whole; memory is taken as its
// bytes arrive, not when its length is read.
TEST(SftpFramer, GrowsALargePacketAsItsBytesArrive) {
  PacketFramer f;
  const std::uint32_t length = 3 * kFirstAllocation + 5;
  std::vector<std::uint8_t> stream;
  put_packet(stream, length, 0x5A);
  stream[4] = 104;
  put_packet(stream, 1, 42);
  auto packets = feed(f, stream, 100000);
  ASSERT_EQ(packets.size(), 2u);
  const auto big = payload_of(packets[0]);
  ASSERT_EQ(big.size(), length);
  EXPECT_EQ(big[0], 104);
  EXPECT_TRUE(std::all_of(big.begin() + 1, big.end(), [](std::uint8_t b) { return b == 0x5A; }));
  EXPECT_EQ(payload_of(packets[1]), std::vector<std::uint8_t>{42});

  // A length of 60 MiB with nothing behind it yet holds no more than the first allocation.
  PacketFramer g;
  std::vector<std::uint8_t> header{0x03, 0xC0, 0, 0};
  feed(g, header, 4);
  EXPECT_EQ(g.buffer().size(), kFirstAllocation);
}

TEST(SftpFramer, ReportsAnOversizedPacketByItsHeadAndSkipsTheRest) {
  std::vector<std::uint8_t> stream;
  put_packet(stream, 10000, 0xAB);  // over the cap
  const std::uint8_t head[] = {103, 0, 0, 0, 9};
  std::copy(std::begin(head), std::end(head), stream.begin() + 4);
  put_packet(stream, 1, 42);
  for (std::size_t chunk : {1u, 2u, 5000u}) {
    PacketFramer f(8);
    auto out = feed(f, stream, chunk);
    ASSERT_EQ(out.size(), 2u) << chunk;
    const auto* big = std::get_if<OversizedPacket>(&out[0]);
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->type, 103);
    EXPECT_EQ(big->id, 9u);
    EXPECT_EQ(big->length, 10000u);
    EXPECT_EQ(payload_of(out[1]), std::vector<std::uint8_t>{42});
    EXPECT_EQ(f.oversized(), 1u);
  }
}

}  // namespace
}  // namespace kv::sftp
