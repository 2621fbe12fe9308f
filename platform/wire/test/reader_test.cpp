#include "wire/reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "wire/writer.hpp"

namespace kv::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// The error a read throws, or nullopt when it succeeds.
std::optional<Error> failure(const Bytes& in, const std::function<void(Reader&)>& read) {
  try {
    Reader r(in);
    read(r);
    return std::nullopt;
  } catch (const Error& e) {
    return e;
  }
}

// One field of every type, read in order.
void read_all(Reader& r) {
  EXPECT_EQ(r.u8(), 42);
  EXPECT_TRUE(r.boolean());
  EXPECT_EQ(r.u32(), 0xDEADBEEF);
  EXPECT_EQ(r.u64(), 0x0102030405060708u);
  EXPECT_EQ(r.text(), "text");
  EXPECT_EQ(bytes(r.mpint_unsigned()), (Bytes{0x80, 1}));
  EXPECT_EQ(r.name_list(), (std::vector<std::string>{"a", "bc"}));
  EXPECT_EQ(bytes(r.raw(2)), (Bytes{9, 9}));
  r.finish();
}

Bytes all_fields() {
  Writer w(42);
  const std::uint8_t magnitude[] = {0x80, 1};
  w.boolean(true).u32(0xDEADBEEF).u64(0x0102030405060708).string("text").mpint_unsigned(magnitude);
  w.name_list(std::vector<std::string>{"a", "bc"}).raw(Bytes{9, 9});
  return w.take();
}

TEST(Reader, EveryTypeReadsBackAsWritten) {
  const Bytes all = all_fields();
  EXPECT_FALSE(failure(all, read_all));
}

TEST(Reader, TruncationAtEveryByteIsRefusedWithWhatWasMissing) {
  const Bytes all = all_fields();
  for (std::size_t n = 0; n < all.size(); ++n) {
    const Bytes cut(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    const auto e = failure(cut, read_all);
    ASSERT_TRUE(e) << n;
    EXPECT_EQ(e->kind(), Error::Kind::Truncated) << n;
    EXPECT_GT(e->requested(), e->remaining()) << n;
  }
  // The numbers name the field that did not fit, not the whole message.
  const auto e = failure({0, 0, 0, 5, 'a', 'b'}, [](Reader& r) { r.bytes(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->requested(), 5u);
  EXPECT_EQ(e->remaining(), 2u);
  EXPECT_EQ(e->debug(), "Truncated { requested: 5, remaining: 2 }");
  const auto u64 = failure({1, 2, 3}, [](Reader& r) { r.u64(); });
  EXPECT_EQ(u64->requested(), 8u);
  EXPECT_EQ(u64->remaining(), 3u);
}

TEST(Reader, LengthsBeyondTheInputNeverWrap) {
  // A length near the top of the 32-bit range, with the position past the start.
  const auto e = failure({7, 0xFF, 0xFF, 0xFF, 0xFF, 1}, [](Reader& r) {
    r.u8();
    r.bytes();
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Error::Kind::Truncated);
  EXPECT_EQ(e->requested(), 0xFFFFFFFFu);
  EXPECT_EQ(e->remaining(), 1u);
  EXPECT_TRUE(failure({0xFF, 0xFF, 0xFF, 0xFF}, [](Reader& r) { r.mpint_unsigned(); }));
  EXPECT_TRUE(failure({0xFF, 0xFF, 0xFF, 0xF0}, [](Reader& r) { r.name_list(); }));
  EXPECT_TRUE(failure({}, [](Reader& r) { r.raw(SIZE_MAX); }));
}

TEST(Reader, MpintsMustBeNonNegativeAndShortest) {
  struct Case {
    Bytes in;
    std::optional<Bytes> magnitude;  // nullopt: refused
  } cases[] = {
      {{0, 0, 0, 0}, Bytes{}},                   // zero
      {{0, 0, 0, 1, 0x7F}, Bytes{0x7F}},         // top bit clear: no sign byte
      {{0, 0, 0, 2, 0, 0x80}, Bytes{0x80}},      // top bit set: one sign byte
      {{0, 0, 0, 1, 0x80}, std::nullopt},        // negative
      {{0, 0, 0, 2, 0xFF, 0x01}, std::nullopt},  // negative
      {{0, 0, 0, 1, 0}, std::nullopt},           // zero written as a byte
      {{0, 0, 0, 2, 0, 0x7F}, std::nullopt},     // superfluous zero byte
      {{0, 0, 0, 3, 0, 0, 0x80}, std::nullopt},  // two zero bytes
  };
  for (const auto& c : cases) {
    Bytes got;
    const auto e = failure(c.in, [&](Reader& r) { got = bytes(r.mpint_unsigned()); });
    if (c.magnitude) {
      EXPECT_FALSE(e) << testing::PrintToString(c.in);
      EXPECT_EQ(got, *c.magnitude);
    } else {
      ASSERT_TRUE(e) << testing::PrintToString(c.in);
      EXPECT_EQ(e->kind(), Error::Kind::Mpint);
    }
  }
}

TEST(Reader, NameListsSplitAtCommas) {
  struct Case {
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a,b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},  // an empty name is kept: the caller decides what it means
      {"a,", {"a"}},             // a trailing comma ends the list
  };
  for (const auto& c : cases) {
    Writer w;
    w.string(c.text);
    Reader r(w.bytes());
    EXPECT_EQ(r.name_list(), c.names) << c.text;
  }
}

TEST(Reader, FinishRefusesTrailingBytesAndRestTakesThem) {
  const auto e = failure({0, 0, 0, 0, 1, 2}, [](Reader& r) {
    r.bytes();
    r.finish();
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), Error::Kind::Trailing);
  EXPECT_EQ(e->remaining(), 2u);
  EXPECT_EQ(e->debug(), "Trailing { remaining: 2 }");
  EXPECT_STREQ(e->what(), "wire: bytes after the last field");
  const Bytes in{1, 2, 3};
  Reader r(in);
  r.u8();
  EXPECT_EQ(r.position(), 1u);
  EXPECT_EQ(bytes(r.rest()), (Bytes{2, 3}));
  EXPECT_TRUE(r.empty());
  EXPECT_NO_THROW(r.finish());
}

}  // namespace
}  // namespace kv::wire
