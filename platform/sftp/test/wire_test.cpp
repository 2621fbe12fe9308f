/*
 * Checks the SFTP wire helpers: a packet built by PacketWriter reads back field by field through
 * WireReader, and a read that runs past the end fails with the exact debug text of the Error it
 * throws.
 */
#include "sftp/wire.hpp"

#include <gtest/gtest.h>

#include "sftp/error.hpp"

namespace kv::sftp {
namespace {

// Runs f and returns the debug text of the Error it throws, or "ok" when it returns normally, so
// each expectation compares one string.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.debug();
  }
  return "ok";
}

TEST(SftpWire, WriterFramesAPacket) {
  // The length field is 19, from the type byte 1, u32 4, string 4 + 2 and u64 8; std::move is
  // needed because the chained setters return an lvalue and finish() only takes an rvalue.
  auto p = std::move(PacketWriter(17).u32(1).text("/a").u64(0x0102030405060708ULL)).finish();
  EXPECT_EQ(p, (std::vector<std::uint8_t>{0, 0, 0, 19, 17, 0, 0, 0, 1, 0, 0, 0, 2, '/', 'a', 1, 2, 3, 4, 5, 6, 7, 8}));
  // Skipping the 4-byte length field makes the first read land on the type byte.
  WireReader r{std::span(p).subspan(4)};
  EXPECT_EQ(r.u8(), 17);
  EXPECT_EQ(r.u32(), 1u);
  EXPECT_EQ(r.text(), "/a");
  EXPECT_EQ(r.u64(), 0x0102030405060708ULL);
  EXPECT_EQ(r.remaining(), 0u);
}

TEST(SftpWire, ShortFieldsNameWhatWasLeft) {
  const std::vector<std::uint8_t> three{1, 2, 3};
  EXPECT_EQ(failure_of([&] { WireReader(three).u64(); }),
            "UnexpectedBehavior(\"Bad message: only 3 bytes remaining, but 8 requested\")");
  EXPECT_EQ(failure_of([&] { WireReader(three).u32(); }),
            "UnexpectedBehavior(\"Bad message: only 3 bytes remaining, but 4 requested\")");
  // A string whose length runs past the end is refused before anything is copied.
  const std::vector<std::uint8_t> big{0xff, 0xff, 0xff, 0xff, 'x'};
  // The four 0xff bytes read as the length 4294967295, and only the 'x' byte is left after them.
  EXPECT_EQ(failure_of([&] { WireReader(big).text(); }),
            "UnexpectedBehavior(\"Bad message: only 1 bytes remaining, but 4294967295 requested\")");
}

}  // namespace
}  // namespace kv::sftp
