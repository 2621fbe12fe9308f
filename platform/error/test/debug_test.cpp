/*
 * Checks the rendering helpers from error/debug.hpp against exact expected strings: how quote
 * escapes quotes, backslashes, control characters, NUL and invalid bytes while valid multibyte
 * text passes through, plus the layouts of tuple, record and byte_list.
 */
#include "error/debug.hpp"

#include <gtest/gtest.h>

namespace kv::err {

TEST(Debug, QuoteEscapesLikeTheRenderingRule) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\r\n\t", "\"line\\r\\n\\t\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x1b[0m", "\"\\u{1b}[0m\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"bad\xff", "\"bad\\xFF\""},
      {"it's", "\"it's\""},
  };
  // Streaming c.in puts the failing input in the test report.
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.out) << c.in;
}

TEST(Debug, TuplesRecordsAndByteLists) {
  EXPECT_EQ(tuple("Keys", {"CouldNotReadKey"}), "Keys(CouldNotReadKey)");
  EXPECT_EQ(tuple("Pair", {"1", "\"x\""}), "Pair(1, \"x\")");
  EXPECT_EQ(record("TrailingData", {{"remaining", "3"}}), "TrailingData { remaining: 3 }");
  // A record with no fields renders as its bare name, with no braces.
  EXPECT_EQ(record("Empty", std::vector<std::pair<std::string, std::string>>{}), "Empty");
  const std::uint8_t bytes[] = {0, 7, 255};
  EXPECT_EQ(byte_list(bytes), "[0, 7, 255]");
  EXPECT_EQ(byte_list({}), "[]");
}

}  // namespace kv::err
