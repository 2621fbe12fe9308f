/*
 * Checks the big-endian helpers at compile time and at run time, including that a 64-bit value is
 * two 32-bit halves, high half first.
 */
#include "wire/endian.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace kv::wire {
namespace {

// load_u32 is constexpr, so the compiler checks that bytes 1, 2, 3, 4 load as 0x01020304.
static_assert(load_u32(std::array<std::uint8_t, 4>{1, 2, 3, 4}.data()) == 0x01020304u);

TEST(Endian, LoadsAndStoresMostSignificantByteFirst) {
  std::uint8_t b[8] = {};
  store_u64(b, 0x8001020304050607ULL);
  EXPECT_EQ(std::vector<std::uint8_t>(b, b + 8), (std::vector<std::uint8_t>{0x80, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(load_u64(b), 0x8001020304050607ULL);
  // The top bytes do not sign-extend into the wider result.
  EXPECT_EQ(load_u32(b), 0x80010203u);
  // Rewriting only the low four bytes must leave the high half of the 64-bit load unchanged.
  store_u32(b + 4, 0xFFFFFFFEu);
  EXPECT_EQ(load_u32(b + 4), 0xFFFFFFFEu);
  EXPECT_EQ(load_u64(b), 0x80010203FFFFFFFEULL);
}

}  // namespace
}  // namespace kv::wire
