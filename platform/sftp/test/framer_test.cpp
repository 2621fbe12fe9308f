#include "sftp/framer.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "wire/endian.hpp"

namespace kv::sftp {
namespace {

// Feeds `bytes` in pieces of at most `chunk` and collects what comes out.
std::vector<PacketFramer::Framed> feed(PacketFramer& f, const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
  std::vector<PacketFramer::Framed> out;
  for (std::size_t pos = 0; pos < bytes.size(); pos += chunk) {
    std::span<const std::uint8_t> input(bytes.data() + pos, std::min(chunk, bytes.size() - pos));
    while (auto framed = f.next(input)) out.push_back(std::move(*framed));
    EXPECT_TRUE(input.empty());
  }
  return out;
}

std::vector<std::uint8_t> payload_of(const PacketFramer::Framed& framed) {
  const auto* p = std::get_if<std::vector<std::uint8_t>>(&framed);
  return p ? *p : std::vector<std::uint8_t>{0xEE};
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.resize(out.size() + 4);
  wire::store_u32(out.data() + out.size() - 4, v);
}

void put_packet(std::vector<std::uint8_t>& out, std::uint32_t length, std::uint8_t fill) {
  put_u32(out, length);
  out.resize(out.size() + length, fill);
}

// A DATA packet: type, id 7, the data length field as given, then `data`.
std::vector<std::uint8_t> data_packet(std::uint32_t declared, const std::vector<std::uint8_t>& data,
                                      std::size_t trailing = 0) {
  std::vector<std::uint8_t> p;
  put_u32(p, static_cast<std::uint32_t>(9 + data.size() + trailing));
  p.push_back(103);
  put_u32(p, 7);
  put_u32(p, declared);
  p.insert(p.end(), data.begin(), data.end());
  p.resize(p.size() + trailing, 0xCC);
  return p;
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

// A DATA reply whose data fills it comes out as its id and data alone; any other shape
// of DATA packet comes out whole, for the decoder to judge.
TEST(SftpFramer, SplitsTheDataOfDataReplies) {
  const std::vector<std::uint8_t> data{1, 2, 3, 4, 5};
  struct Case {
    std::vector<std::uint8_t> stream;
    bool split;
  };
  const Case cases[] = {
      {data_packet(5, data), true},     {data_packet(0, {}), true},
      {data_packet(5, data, 2), false},  // bytes after the data string
      {data_packet(6, data), false},     // a data string longer than the packet
      {{0, 0, 0, 3, 103, 0, 7}, false},  // too short for a data length
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {1u, 4u, 10u, 100u}) {
      PacketFramer f;
      auto out = feed(f, c.stream, chunk);
      ASSERT_EQ(out.size(), 1u);
      if (c.split) {
        const auto* d = std::get_if<DataPacket>(&out[0]);
        ASSERT_NE(d, nullptr) << chunk;
        EXPECT_EQ(d->id, 7u);
        EXPECT_EQ(d->data, std::vector<std::uint8_t>(c.stream.begin() + 13, c.stream.end()));
        // In a block of its own, to be handed on as it is.
        EXPECT_EQ(static_cast<bool>(d->data.block()), !d->data.empty());
      } else {
        EXPECT_EQ(payload_of(out[0]), std::vector<std::uint8_t>(c.stream.begin() + 4, c.stream.end())) << chunk;
      }
    }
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

  // A length of 60 MiB with little behind it yet holds no more than the first allocation,
  // for a DATA reply as for any other packet.
  for (std::uint8_t type : {104, 103}) {
    PacketFramer g;
    std::vector<std::uint8_t> head{0x03, 0xC0, 0, 0, type, 0, 0, 0, 1, 0x03, 0xBF, 0xFF, 0xF7, 1, 2};
    EXPECT_TRUE(feed(g, head, 4).empty());
    EXPECT_LE(g.held(), kFirstAllocation);
  }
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
