// Blocks: memory for bytes that leave the thread that filled them (received data on its
// way to JavaScript, a caller's bytes on their way to a session). They come from one
// process-wide pool and go back to it from whichever thread drops the last reference, so
// a transfer maps and frees nothing per message, and no memory allocated on one thread is
// freed on another (the allocator would keep it in that thread's arena).
//
// Blocks of up to kBlockSize bytes are pooled; a larger one is mapped for its one use.
// Free blocks are kept while the pool is in use (a BlockPool::Use is held, by each
// session), at most kKeepFree of them (what JavaScript has not yet collected of a fast
// download comes back all at once), and no longer than a few seconds: a timer on a
// runtime worker unmaps those left unused that long, even when nothing else happens (the
// sessions idle), so memory at rest comes back after a burst. When the last use ends
// they are all unmapped, and so is every block that comes back after that. The pool is
// never destroyed: a block may come back after everything else has gone (a buffer
// JavaScript collects late).
// Everything here may be used on any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace kv::rt {

inline constexpr std::size_t kBlockSize = 256 * 1024;
inline constexpr std::size_t kKeepFree = 512;

namespace detail {
struct Block {
  std::atomic<std::uint32_t> refs{0};
  std::chrono::steady_clock::time_point freed_at;  // while in the pool's free list
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;
};
}  // namespace detail

// A counted reference on one block.
class BlockRef {
 public:
  BlockRef() = default;
  // A block of at least `size` bytes (its contents are undefined). Throws std::bad_alloc.
  static BlockRef take(std::size_t size);

  BlockRef(const BlockRef& o) noexcept : b_(o.b_) {
    if (b_) b_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  BlockRef(BlockRef&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  BlockRef& operator=(BlockRef o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~BlockRef() { reset(); }

  void reset() noexcept;
  std::uint8_t* data() const { return b_ ? b_->data : nullptr; }
  std::size_t capacity() const { return b_ ? b_->capacity : 0; }
  // No other reference exists (nobody else reads the block).
  bool unique() const { return b_ && b_->refs.load(std::memory_order_acquire) == 1; }
  explicit operator bool() const { return b_ != nullptr; }

  // For a C callback's opaque pointer: gives up this reference; adopt() takes it back.
  void* release() noexcept { return std::exchange(b_, nullptr); }
  static BlockRef adopt(void* p) noexcept {
    BlockRef r;
    r.b_ = static_cast<detail::Block*>(p);
    return r;
  }

 private:
  detail::Block* b_ = nullptr;
};

// Bytes that stay valid while they are held: a span inside a block that this holds a
// reference on, or bytes of their own. Move-only.
class SharedBytes {
 public:
  SharedBytes() = default;
  SharedBytes(BlockRef block, std::span<const std::uint8_t> bytes) : block_(std::move(block)), bytes_(bytes) {}
  explicit SharedBytes(std::vector<std::uint8_t> own) : own_(std::move(own)), bytes_(own_) {}
  SharedBytes(SharedBytes&& o) noexcept
      : block_(std::move(o.block_)), own_(std::move(o.own_)), bytes_(std::exchange(o.bytes_, {})) {}
  SharedBytes& operator=(SharedBytes&& o) noexcept {
    block_ = std::move(o.block_);
    own_ = std::move(o.own_);
    bytes_ = std::exchange(o.bytes_, {});
    return *this;
  }
  // A copy of `bytes`, of its own.
  static SharedBytes copy(std::span<const std::uint8_t> bytes) {
    return SharedBytes(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  const std::uint8_t* begin() const { return bytes_.data(); }
  const std::uint8_t* end() const { return bytes_.data() + bytes_.size(); }
  friend bool operator==(const SharedBytes& a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // The block the bytes lie in (empty when they are not in one).
  const BlockRef& block() const { return block_; }
  BlockRef take_block() && { return std::move(block_); }
  // The bytes as a vector: moved out when they are their own, else copied.
  std::vector<std::uint8_t> to_vector() &&;

 private:
  BlockRef block_;
  std::vector<std::uint8_t> own_;
  std::span<const std::uint8_t> bytes_;
};

// Copies of a caller's bytes, in pooled blocks of at most kBlockSize each (a large
// write takes several): what a write keeps from its call until its bytes have been sent.
class BlockChain {
 public:
  BlockChain() = default;
  explicit BlockChain(std::span<const std::uint8_t> bytes);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The pieces, in order.
  std::vector<std::span<const std::uint8_t>> pieces() const;

 private:
  std::vector<BlockRef> blocks_;
  std::size_t size_ = 0;
};

class BlockPool {
 public:
  // While one is held, free blocks are kept for reuse. Move-only.
  class Use {
   public:
    Use();
    Use(Use&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    Use& operator=(Use&& o) noexcept;
    Use(const Use&) = delete;
    ~Use();

   private:
    bool held_ = true;
  };

  struct Stats {
    std::size_t mapped = 0;  // blocks that exist, in use or free
    std::size_t free = 0;    // of them, kept for reuse
    std::size_t uses = 0;
    std::uint64_t maps = 0;  // mappings made since the start
  };
  static Stats stats();
  // How long a free block is kept unused (2 s): for tests.
  static void set_keep_idle(std::chrono::steady_clock::duration d);
};

}  // namespace kv::rt
