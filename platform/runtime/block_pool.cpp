#include "runtime/block_pool.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <cstring>
#include <mutex>
#include <new>
#include <cstdio>
#include <cstdlib>

#include "runtime/runtime.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KV_BLOCK_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_BLOCK_POISON 1
#endif
#endif
#ifdef KV_BLOCK_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace kv::rt {

namespace {

// A block in the free list is poisoned under AddressSanitizer: whoever still reads it
// after letting go is caught.
void poison(detail::Block* b) {
#ifdef KV_BLOCK_POISON
  ASAN_POISON_MEMORY_REGION(b->data, b->capacity);
#else
  (void)b;
#endif
}
void unpoison(detail::Block* b) {
#ifdef KV_BLOCK_POISON
  ASAN_UNPOISON_MEMORY_REGION(b->data, b->capacity);
#else
  (void)b;
#endif
}

std::size_t page_rounded(std::size_t n) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

class Pool {
 public:
  using Clock = std::chrono::steady_clock;

  detail::Block* take(std::size_t size) {
    if (size <= kBlockSize) {
      detail::Block* b = nullptr;
      bool arm = false;
      {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
          b = free_.back();
          free_.pop_back();
        }
        arm = should_arm();
      }
      if (arm) arm_trim();
      if (b) {
        unpoison(b);
        return b;
      }
    }
    return map(std::max(size, kBlockSize));
  }

  void give_back(detail::Block* b) {
    if (b->capacity == kBlockSize) {
      bool arm = false;
      {
        std::lock_guard lock(mutex_);
        if (uses_ > 0 && free_.size() < kKeepFree) {
          poison(b);
          b->freed_at = Clock::now();
          free_.push_back(b);
          b = nullptr;
          arm = should_arm();
        }
      }
      if (arm) arm_trim();
      if (!b) return;
    }
    unmap(b);
  }

  // Runtime worker, from the trim timer: every block free for keep_idle_ or longer goes.
  void trim() {
    std::vector<detail::Block*> gone;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      while (!free_.empty() && now - free_.front()->freed_at >= keep_idle_) {
        gone.push_back(free_.front());
        free_.pop_front();
      }
    }
    for (auto* b : gone) unmap(b);
  }

  void set_keep_idle(Clock::duration d) {
    std::lock_guard lock(mutex_);
    keep_idle_ = d;
  }

  void use() {
    std::lock_guard lock(mutex_);
    ++uses_;
  }

  void unuse() {
    std::deque<detail::Block*> gone;
    {
      std::lock_guard lock(mutex_);
      if (--uses_ > 0) return;
      gone.swap(free_);
    }
    for (auto* b : gone) unmap(b);
  }

  BlockPool::Stats stats() {
    std::lock_guard lock(mutex_);
    return {mapped_.load(), free_.size(), uses_, maps_.load()};
  }

 private:
  // Under the lock: whether this thread should start the trim timer (none runs, blocks
  // may come back to the free list, and this thread has not shown that it is no
  // runtime worker); it is then marked as running.
  bool should_arm() {
    if (trim_armed_ || uses_ == 0 || mapped_.load(std::memory_order_relaxed) == 0 || not_a_worker) return false;
    trim_armed_ = true;
    return true;
  }

  // The trim timer, on this runtime worker: it fires every keep_idle_ while the pool is
  // in use, so that blocks that came back from anywhere (JavaScript collects its buffers
  // on its own thread, long after the transfer) do not stay for good once everything is
  // quiet. A runtime that goes first drops it, and the next take or give_back on a
  // worker starts it again.
  void arm_trim() {
    // Goes with the timer's function: once it has run, the next round starts (on the
    // same worker); dropped unrun, the timer is simply no longer running.
    struct Armed {
      bool fired = false;
      ~Armed() {
        Pool& p = pool();
        {
          std::lock_guard lock(p.mutex_);
          p.trim_armed_ = false;
          if (!fired || !p.should_arm()) return;
        }
        p.arm_trim();
      }
    };
    Clock::duration delay;
    {
      std::lock_guard lock(mutex_);
      delay = keep_idle_;
    }
    auto armed = std::make_shared<Armed>();
    if (rt::after(delay, [armed] {
          armed->fired = true;
          pool().trim();
        })) {
      return;
    }
    // Not a runtime worker (or its runtime is ending): another thread will start it.
    not_a_worker = true;
    std::lock_guard lock(mutex_);
    trim_armed_ = false;
  }

 public:
  static Pool& pool();

 private:
  detail::Block* map(std::size_t size) {
    const std::size_t capacity = size == kBlockSize ? kBlockSize : page_rounded(size);
    void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto* b = new detail::Block;
    b->data = static_cast<std::uint8_t*>(p);
    b->capacity = capacity;
    mapped_.fetch_add(1, std::memory_order_relaxed);
    maps_.fetch_add(1, std::memory_order_relaxed);
    return b;
  }

  void unmap(detail::Block* b) {
    unpoison(b);
    ::munmap(b->data, b->capacity);
    delete b;
    mapped_.fetch_sub(1, std::memory_order_relaxed);
  }

  // A free block not taken again within this long is unmapped.
  Clock::duration keep_idle_ = std::chrono::seconds(2);
  bool trim_armed_ = false;
  static thread_local bool not_a_worker;

  std::mutex mutex_;
  // Most recently freed last: reused first (its pages are warm); the front is the oldest.
  std::deque<detail::Block*> free_;
  std::size_t uses_ = 0;
  std::atomic<std::size_t> mapped_{0};
  std::atomic<std::uint64_t> maps_{0};
};

thread_local bool Pool::not_a_worker = false;

// Never destroyed: blocks may come back during or after static destruction.
Pool& Pool::pool() {
  static Pool* p = new Pool;
  return *p;
}

Pool& pool() { return Pool::pool(); }

}  // namespace

BlockRef BlockRef::take(std::size_t size) {
  detail::Block* b = pool().take(size);
  b->refs.store(1, std::memory_order_relaxed);
  return adopt(b);
}

void BlockRef::reset() noexcept {
  detail::Block* b = std::exchange(b_, nullptr);
  if (b && b->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) pool().give_back(b);
}

std::vector<std::uint8_t> SharedBytes::to_vector() && {
  if (!block_ && bytes_.data() == own_.data() && bytes_.size() == own_.size()) {
    bytes_ = {};
    return std::move(own_);
  }
  std::vector<std::uint8_t> out(bytes_.begin(), bytes_.end());
  *this = SharedBytes();
  return out;
}

BlockChain::BlockChain(std::span<const std::uint8_t> bytes) : size_(bytes.size()) {
  blocks_.reserve((bytes.size() + kBlockSize - 1) / kBlockSize);
  while (!bytes.empty()) {
    const std::size_t n = std::min(bytes.size(), kBlockSize);
    auto block = BlockRef::take(n);
    std::memcpy(block.data(), bytes.data(), n);
    blocks_.push_back(std::move(block));
    bytes = bytes.subspan(n);
  }
}

std::vector<std::span<const std::uint8_t>> BlockChain::pieces() const {
  std::vector<std::span<const std::uint8_t>> out;
  out.reserve(blocks_.size());
  std::size_t left = size_;
  for (const auto& b : blocks_) {
    const std::size_t n = std::min(left, kBlockSize);
    out.emplace_back(b.data(), n);
    left -= n;
  }
  return out;
}

BlockPool::Use::Use() { pool().use(); }

BlockPool::Use& BlockPool::Use::operator=(Use&& o) noexcept {
  if (this != &o) {
    if (held_) pool().unuse();
    held_ = std::exchange(o.held_, false);
  }
  return *this;
}

BlockPool::Use::~Use() {
  if (held_) pool().unuse();
}

BlockPool::Stats BlockPool::stats() { return pool().stats(); }

void BlockPool::set_keep_idle(std::chrono::steady_clock::duration d) { pool().set_keep_idle(d); }

}  // namespace kv::rt
