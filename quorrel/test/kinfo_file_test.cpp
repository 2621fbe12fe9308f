/*
 * Tests kinfo::CwdPath on hand-built buffers. Buffer writes one record's kf_structsize and kf_path
 * into zeroed bytes, then trims or pads them to the asked length. The cases expect a path only
 * when a whole record with a nonzero kf_structsize leads the buffer. That path ends at the first
 * NUL, or at the field's end.
 */
#include "kinfo_file.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorrel::kinfo {
namespace {

// A buffer of `len` zero bytes holding one record with `path` (raw bytes, cut
// at the field's end) and the given kf_structsize.
std::vector<unsigned char> Buffer(std::size_t len, const std::string& path, std::int32_t structsize = 1392) {
  // The record is built at full size first so both writes stay in bounds. resize then cuts it to
  // `len`: kSize - 1 drops the last byte, and 2 * kSize appends zeros.
  std::vector<unsigned char> buffer(std::max(len, kSize), 0);
  std::memcpy(buffer.data() + kStructsizeOffset, &structsize, sizeof structsize);
  std::memcpy(buffer.data() + kPathOffset, path.data(), std::min(path.size(), kPathSize));
  buffer.resize(len);
  return buffer;
}

TEST(KinfoFile, CwdPath) {
  const std::string longest(kPathSize - 1, 'p');
  const std::string unterminated(kPathSize, 'p');
  struct Case {
    const char* what;
    std::vector<unsigned char> buffer;
    std::string expected;
  };
  const Case cases[] = {
      {"a record", Buffer(kSize, "/usr/home"), "/usr/home"},
      {"a longer answer, record first", Buffer(2 * kSize, "/usr/home"), "/usr/home"},
      {"stops at the first NUL", Buffer(kSize, std::string("/a\0/b", 5)), "/a"},
      {"the longest path", Buffer(kSize, longest), longest},
      {"no NUL: ends with the field", Buffer(kSize, unterminated), unterminated},
      {"no path", Buffer(kSize, ""), ""},
      {"record marked empty", Buffer(kSize, "/usr/home", 0), ""},
      {"short of a record", Buffer(kSize - 1, "/usr/home"), ""},
      {"nothing", {}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CwdPath(c.buffer.data(), c.buffer.size()), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace quorrel::kinfo
