/*
 * Tests write_all, read_exact and the default read_all against Trickle, a stream that moves a few
 * bytes per call. Each coroutine runs to completion on a private io_context, and its outcome is
 * compared with the expected StreamError kind.
 */
#include "stream/byte_stream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstring>
#include <string>

namespace kv::stream {
namespace {

// A stream that moves at most `step` bytes per call: reads give `input` and then the
// end; writes collect into `output`, and take nothing once `output` holds `room` bytes.
class Trickle final : public ByteStream {
 public:
  Trickle(std::string input, std::size_t step, std::size_t room = SIZE_MAX)
      : input_(std::move(input)), step_(step), room_(room) {}

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override {
    // Returns 0 once input_ is used up, which is the end of the stream. Every call, even that one,
    // counts in reads.
    const std::size_t n = std::min({buf.size(), step_, input_.size() - read_});
    std::memcpy(buf.data(), input_.data() + read_, n);
    read_ += n;
    ++reads;
    co_return n;
  }
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override {
    // Once output holds room bytes the count is 0, the case write_all reports as WriteZero.
    const std::size_t n = std::min({buf.size(), step_, room_ - output.size()});
    output.append(reinterpret_cast<const char*>(buf.data()), n);
    ++writes;
    co_return n;
  }
  asio::awaitable<void> shutdown() override { co_return; }

  std::string output;
  int reads = 0;
  int writes = 0;

 private:
  std::string input_;
  std::size_t read_ = 0;
  std::size_t step_;
  std::size_t room_;
};

// Runs `f` to its end; "ok" or the rendering of the StreamError it threw.
template <typename F>
std::string outcome(F f) {
  asio::io_context io;
  auto done = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<std::string> {
        try {
          co_await f();
        } catch (const StreamError& e) {
          co_return e.error().debug();
        }
        co_return "ok";
      },
      asio::use_future);
  // run() returns once the coroutine ends. An exception other than StreamError reaches the test
  // through done.get().
  io.run();
  return done.get();
}

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(WriteAll, WritesEverythingInAsManyWritesAsItTakes) {
  Trickle s("", 3);
  EXPECT_EQ(outcome([&] { return write_all(s, bytes("SSH-2.0-x\r\n")); }), "ok");
  EXPECT_EQ(s.output, "SSH-2.0-x\r\n");
  // 11 bytes at 3 per call: 3 + 3 + 3 + 2, so four writes.
  EXPECT_EQ(s.writes, 4);

  Trickle untouched("", 3);
  EXPECT_EQ(outcome([&] { return write_all(untouched, {}); }), "ok");
  EXPECT_EQ(untouched.writes, 0);
}

TEST(WriteAll, AWriteThatTakesNothingIsWriteZero) {
  Trickle s("", 3, 4);
  // Room 4 at step 3 gives writes of 3 and 1, then a write of 0 fails.
  EXPECT_EQ(outcome([&] { return write_all(s, bytes("0123456789")); }), "Kind(WriteZero)");
  EXPECT_EQ(s.output, "0123");
}

TEST(ReadExact, FillsTheBufferAcrossReadsAndLeavesTheRest) {
  // The explicit length keeps the zero byte. Reading 2 at 1 per call takes 2 reads and leaves
  // "rest" unread.
  Trickle s(std::string("\x05\x00rest", 6), 1);
  std::string got(2, '\0');
  EXPECT_EQ(outcome([&] { return read_exact(s, {reinterpret_cast<std::uint8_t*>(got.data()), got.size()}); }), "ok");
  EXPECT_EQ(got, std::string("\x05\x00", 2));
  EXPECT_EQ(s.reads, 2);
}

TEST(ReadExact, AStreamThatEndsFirstIsUnexpectedEof) {
  // Empty input ends at once. "abc" gives 2 and then 1, then 0 while one byte of buf is still
  // unfilled.
  for (const std::string input : {"", "abc"}) {
    Trickle s(input, 2);
    std::uint8_t buf[4];
    EXPECT_EQ(outcome([&] { return read_exact(s, buf); }), "Kind(UnexpectedEof)") << input;
  }
}

TEST(ReadAll, HandsTheBytesOverInOrderUntilTheEnd) {
  Trickle s("one two three", 4);
  std::string got;
  EXPECT_EQ(outcome([&] {
              return s.read_all([&](std::span<const std::uint8_t> chunk) {
                got.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
              });
            }),
            "ok");
  EXPECT_EQ(got, "one two three");
}

}  // namespace kv::stream
