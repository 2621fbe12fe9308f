#include "crypto/secret_array.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace kv::crypto {
namespace {

// The storage of a SecretArray that the test owns, so that its bytes can be looked at
// once the array is gone.
struct Storage {
  alignas(SecretArray<32>) unsigned char bytes[sizeof(SecretArray<32>)];
  bool all_zero() const {
    return std::all_of(std::begin(bytes), std::end(bytes), [](unsigned char b) { return b == 0; });
  }
};

// Fills a SecretArray in `storage` and throws while it is alive; the array's destructor
// runs during the unwinding, as it does for a local.
void fill_then_throw(Storage& storage) {
  struct Destroy {
    SecretArray<32>* array;
    ~Destroy() { array->~SecretArray(); }
  } destroy{new (storage.bytes) SecretArray<32>};
  std::fill(destroy.array->data(), destroy.array->data() + 32, std::uint8_t{0xA5});
  throw std::runtime_error("peer refused");
}

TEST(SecretArray, IsWipedWhenAnExceptionLeavesItsScope) {
  Storage storage;
  EXPECT_THROW(fill_then_throw(storage), std::runtime_error);
  EXPECT_TRUE(storage.all_zero());
}

TEST(SecretArray, AMoveWipesTheSourceAndComparesTheBytes) {
  SecretArray<4> a;
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i + 1);
  SecretArray<4> b = std::move(a);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(a, SecretArray<4>{});  // NOLINT: the moved-from value is what is checked
  SecretArray<4> c;
  c = std::move(b);
  EXPECT_EQ(b, SecretArray<4>{});  // NOLINT
  EXPECT_FALSE(c == SecretArray<4>{});
}

}  // namespace
}  // namespace kv::crypto
