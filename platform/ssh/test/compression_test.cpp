#include "ssh/compression.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

std::vector<std::uint8_t> text(std::size_t n, std::uint8_t seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>("abcdefgh ssh packet "[(i * seed) % 20]);
  return v;
}

// One stream per direction, flushed per packet: every packet decompresses on arrival, and
// later packets refer back to earlier ones (the dictionary carries over).
TEST(Compression, StreamOfPacketsRoundTrips) {
  Compressor c;
  Decompressor d;
  std::size_t total_in = 0, total_out = 0;
  for (int i = 0; i < 50; ++i) {
    auto payload = text(static_cast<std::size_t>(i) * 300, static_cast<std::uint8_t>(i % 7 + 1));
    std::vector<std::uint8_t> packed, unpacked;
    c.compress(payload, packed);
    d.decompress(packed, unpacked);
    EXPECT_EQ(unpacked, payload) << i;
    total_in += payload.size();
    total_out += packed.size();
  }
  EXPECT_LT(total_out, total_in / 4);
  // Incompressible data of the largest channel packet still fits.
  std::vector<std::uint8_t> noise(32768);
  std::uint32_t x = 1;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  std::vector<std::uint8_t> packed, unpacked;
  c.compress(noise, packed);
  d.decompress(packed, unpacked);
  EXPECT_EQ(unpacked, noise);
}

// A small packet that inflates past the bound is refused, whatever its own size.
TEST(Compression, DecompressionBombIsRefused) {
  Compressor c;
  std::vector<std::uint8_t> zeros(kMaxDecompressedPayload + 1, 0), packed, out;
  c.compress(zeros, packed);
  EXPECT_LT(packed.size(), 1024u);
  Decompressor d;
  try {
    d.decompress(packed, out);
    FAIL() << "no error";
  } catch (const PacketError& e) {
    EXPECT_EQ(e.kind(), PacketError::Kind::DecompressedTooLarge);
  }
  // Exactly at the bound is fine.
  Compressor c2;
  Decompressor d2;
  zeros.pop_back();
  packed.clear();
  c2.compress(zeros, packed);
  d2.decompress(packed, out);
  EXPECT_EQ(out.size(), kMaxDecompressedPayload);
}

TEST(Compression, CorruptOrEndedStreamIsRefused) {
  Decompressor d;
  std::vector<std::uint8_t> out;
  const std::vector<std::uint8_t> garbage = {0x78, 0x9c, 0xff, 0xff, 0xff, 0x00, 0x13};
  EXPECT_THROW(d.decompress(garbage, out), PacketError);

  // A finished zlib stream (Z_FINISH): SSH never ends its stream.
  std::vector<std::uint8_t> src(100, 'a'), finished(256);
  uLongf n = finished.size();
  ASSERT_EQ(compress2(finished.data(), &n, src.data(), src.size(), 6), Z_OK);
  finished.resize(n);
  Decompressor d2;
  EXPECT_THROW(d2.decompress(finished, out), PacketError);
}

}  // namespace
}  // namespace kv::ssh
