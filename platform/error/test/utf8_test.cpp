#include "error/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kv::err {

TEST(Utf8, ShortestFormsOfScalarValuesOnly) {
  struct Case {
    std::string in;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii\x7f", true},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xe2\x82", false},          // cut short at the end
      {"\xe2\x28\xa1", false},      // not a continuation byte
      {"\x80", false},              // a lone continuation byte
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_utf8(c.in), c.valid) << c.in;
  EXPECT_EQ(utf8_sequence_length("a\xe2\x82\xac", 1), 3u);
  EXPECT_EQ(utf8_sequence_length("a\xe2\x82", 1), 0u);
}

}  // namespace kv::err
