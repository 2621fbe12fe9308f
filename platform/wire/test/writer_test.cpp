/*
 * Pins the exact bytes Writer produces: integers most significant byte first, strings and
 * name-lists behind a 32-bit length, and mpints in their shortest signed form.
 */
#include "wire/writer.hpp"

#include <gtest/gtest.h>

namespace kv::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Writer, FieldsAreBigEndianAndLengthPrefixed) {
  Writer w(5);
  // The empty string and the empty name-list each come out as a bare zero length, with no bytes
  // after it.
  w.boolean(true).boolean(false).u32(0x01020304).u64(0x1112131415161718).string("ab").string(Bytes{});
  w.name_list(std::vector<std::string>{"x", "yz"}).name_list(std::vector<std::string>{});
  EXPECT_EQ(w.take(), (Bytes{5,   1,   0, 1, 2, 3, 4, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0, 0, 0, 2,
                             'a', 'b', 0, 0, 0, 0, 0, 0,    0,    4,    'x',  ',',  'y',  'z',  0,    0, 0, 0}));
}

TEST(Writer, MpintsAreWrittenInTheirShortestForm) {
  // For {0, 0, 0x80, 1} both zeros are stripped, 0x80 has its top bit set, so a zero sign byte is
  // added and the length is 3.
  struct Case {
    Bytes magnitude;
    Bytes wire;
  } cases[] = {
      {{}, {0, 0, 0, 0}},
      {{0, 0}, {0, 0, 0, 0}},  // zero, however long
      {{0x7F}, {0, 0, 0, 1, 0x7F}},
      {{0x80}, {0, 0, 0, 2, 0, 0x80}},              // sign byte for a set top bit
      {{0, 0, 0x80, 1}, {0, 0, 0, 3, 0, 0x80, 1}},  // leading zeros dropped first
      {{0, 0x12, 0x34}, {0, 0, 0, 2, 0x12, 0x34}},
  };
  for (const auto& c : cases) {
    // A fresh Writer for each case, so bytes() holds only that one mpint.
    Writer w;
    w.mpint_unsigned(c.magnitude);
    EXPECT_EQ(w.bytes(), c.wire) << testing::PrintToString(c.magnitude);
  }
}

}  // namespace
}  // namespace kv::wire
