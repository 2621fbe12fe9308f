// The block pool: reuse while in use, nothing kept once the last use ends, blocks that
// come back from other threads, free blocks that go once left unused, and the byte
// holders built on it.
#include "runtime/block_pool.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace kv::rt {
namespace {

TEST(BlockPool, ReusesBlocksWhileInUseAndUnmapsThemAfter) {
  const auto start = BlockPool::stats();
  {
    BlockPool::Use use;
    auto first = BlockRef::take(100);
    ASSERT_EQ(first.capacity(), kBlockSize);
    std::uint8_t* where = first.data();
    first.reset();
    EXPECT_EQ(BlockPool::stats().free, start.free + 1);
    // Taken again: the same block, no new mapping.
    auto again = BlockRef::take(kBlockSize);
    EXPECT_EQ(again.data(), where);
    EXPECT_EQ(BlockPool::stats().maps, start.maps + 1);
    // A block larger than the pool's is mapped for its one use.
    auto large = BlockRef::take(kBlockSize + 1);
    EXPECT_GT(large.capacity(), kBlockSize);
    large.reset();
    EXPECT_EQ(BlockPool::stats().free, start.free);
    EXPECT_EQ(BlockPool::stats().mapped, start.mapped + 1);
  }
  // The last use is over: the kept block went, and one let go now goes at once.
  EXPECT_EQ(BlockPool::stats().mapped, start.mapped);
  auto late = BlockRef::take(1);
  late.reset();
  EXPECT_EQ(BlockPool::stats().mapped, start.mapped);
  EXPECT_EQ(BlockPool::stats().free, 0u);
}

TEST(BlockPool, TheLastReferenceReturnsTheBlockFromAnyThread) {
  BlockPool::Use use;
  const auto start = BlockPool::stats();
  std::vector<BlockRef> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(BlockRef::take(1));
  std::vector<std::thread> threads;
  for (auto& b : blocks) {
    BlockRef copy = b;
    EXPECT_FALSE(b.unique());
    threads.emplace_back([copy = std::move(copy)]() mutable {
      copy.data()[0] = 1;
      copy.reset();
    });
  }
  for (auto& b : blocks) b.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(BlockPool::stats().free, start.free + 8);
  EXPECT_EQ(BlockPool::stats().mapped, start.mapped + 8);
}

// A burst leaves free blocks behind; with the sessions still open (the pool in use) and
// nothing else happening, they go once left unused for the keep time, wherever they came
// back (here: a thread of no runtime, as JavaScript's).
TEST(BlockPool, FreeBlocksGoOnceLeftUnusedWhileThePoolIsInUse) {
  using namespace std::chrono_literals;
  BlockPool::set_keep_idle(20ms);
  struct Restore {
    ~Restore() { BlockPool::set_keep_idle(std::chrono::seconds(2)); }
  } restore;
  Runtime runtime(1);
  BlockPool::Use use;
  const auto start = BlockPool::stats();
  std::vector<BlockRef> taken;
  asio::co_spawn(
      runtime.executor(),
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 4; ++i) taken.push_back(BlockRef::take(kBlockSize));
        co_return;
      },
      asio::use_future)
      .get();
  std::thread([&] { taken.clear(); }).join();
  EXPECT_EQ(BlockPool::stats().free, start.free + 4);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (BlockPool::stats().free > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(BlockPool::stats().free, 0u);
  EXPECT_EQ(BlockPool::stats().mapped, start.mapped - start.free);
}

TEST(BlockPool, HoldersKeepTheirBytes) {
  BlockPool::Use use;
  std::vector<std::uint8_t> source(3 * kBlockSize + 17);
  std::iota(source.begin(), source.end(), std::uint8_t{0});
  // A chain copies the bytes into pooled blocks, in pieces of at most a block.
  BlockChain chain(source);
  std::vector<std::uint8_t> joined;
  for (auto piece : chain.pieces()) {
    EXPECT_LE(piece.size(), kBlockSize);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, source);
  EXPECT_TRUE(BlockChain(std::span<const std::uint8_t>()).pieces().empty());

  // Bytes in a block and bytes of their own both come out as a vector.
  auto block = BlockRef::take(4);
  std::copy_n(source.begin(), 4, block.data());
  const std::span<const std::uint8_t> in_block(block.data() + 1, 3);
  SharedBytes shared(std::move(block), in_block);
  EXPECT_EQ(std::move(shared).to_vector(), (std::vector<std::uint8_t>{1, 2, 3}));
  SharedBytes own(std::vector<std::uint8_t>{9, 8});
  SharedBytes moved = std::move(own);
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_EQ(std::move(moved).to_vector(), (std::vector<std::uint8_t>{9, 8}));
}

}  // namespace
}  // namespace kv::rt
