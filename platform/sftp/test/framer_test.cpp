#include "sftp/framer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace kv::sftp {
namespace {

// Feeds `bytes` in chunks of at most `chunk` and collects the payloads.
std::vector<std::vector<std::uint8_t>> feed(PacketFramer& f, const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
  std::vector<std::vector<std::uint8_t>> out;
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

TEST(SftpFramer, SplitsPacketsWhateverTheChunking) {
  const std::vector<std::uint8_t> stream{0, 0, 0, 2, 101, 7, 0, 0, 0, 0, 0, 0, 0, 3, 1, 2, 3};
  for (std::size_t chunk : {1u, 3u, 64u}) {
    PacketFramer f;
    auto packets = feed(f, stream, chunk);
    ASSERT_EQ(packets.size(), 3u) << chunk;
    EXPECT_EQ(packets[0], (std::vector<std::uint8_t>{101, 7}));
    EXPECT_TRUE(packets[1].empty());
    EXPECT_EQ(packets[2], (std::vector<std::uint8_t>{1, 2, 3}));
  }
}

TEST(SftpFramer, SkipsAnOversizedPacketWithoutHoldingIt) {
  PacketFramer f(8);
  std::vector<std::uint8_t> stream{0, 0, 0x27, 0x10};  // 10000 bytes: over the cap
  stream.resize(4 + 10000, 0xAB);
  for (int b : {0, 0, 0, 1, 42}) stream.push_back(static_cast<std::uint8_t>(b));
  auto packets = feed(f, stream, 5000);
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0], std::vector<std::uint8_t>{42});
  EXPECT_EQ(f.oversized(), 1u);
}

}  // namespace
}  // namespace kv::sftp
