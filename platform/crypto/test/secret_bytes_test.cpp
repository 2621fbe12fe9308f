/*
 * Checks SecretBytes copying, growth, resizing, moving and clearing, and checks ct_equal on equal,
 * different and differently sized inputs.
 */
#include "crypto/secret_bytes.hpp"

#include <gtest/gtest.h>

#include "crypto/compare.hpp"
#include "hex.hpp"

namespace kv::crypto {
namespace {

TEST(SecretBytes, CopiesAreDeepAndResizeKeepsContents) {
  SecretBytes a(std::string_view("secret"));
  SecretBytes b = a;
  b[0] = 'S';
  EXPECT_EQ(a[0], 's');
  EXPECT_FALSE(a == b);
  for (int i = 0; i < 100; ++i) a.push_back(static_cast<std::uint8_t>(i));
  // "secret" is 6 bytes, plus 100 pushed bytes gives 106; the last pushed value, 99, sits at index
  // 105.
  EXPECT_EQ(a.size(), 106u);
  EXPECT_EQ(a[0], 's');
  EXPECT_EQ(a[105], 99);
  a.resize(3);
  EXPECT_EQ(SecretBytes(std::string_view("sec")), a);
  // Growing back to 5 after shrinking to 3 fills the new bytes with zeros, not the old "re".
  a.resize(5);
  EXPECT_EQ(a[4], 0);
  SecretBytes moved = std::move(a);
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from secret is empty
  moved.clear();
  EXPECT_TRUE(moved.empty());
}

TEST(CtEqual, ComparesLengthAndContents) {
  EXPECT_TRUE(ct_equal(test::bytes("abc"), test::bytes("abc")));
  EXPECT_FALSE(ct_equal(test::bytes("abc"), test::bytes("abd")));
  EXPECT_FALSE(ct_equal(test::bytes("abc"), test::bytes("ab")));
  EXPECT_TRUE(ct_equal({}, {}));
}

}  // namespace
}  // namespace kv::crypto
