#include "runtime/mutex.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace kv::rt {
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Records the order in which tasks got the permit.
struct Order {
  std::mutex m;
  std::vector<int> seen;
  void add(int i) {
    std::lock_guard l(m);
    seen.push_back(i);
  }
};

}  // namespace

// A guard or a turn may outlive its AsyncMutex; the last one to go frees the shared
// state (and its lock), so it must be done with the lock first. ThreadSanitizer sees a
// lock left after the free.
TEST(AsyncMutex, GuardsAndTurnsMayOutliveTheirMutex) {
  {
    std::optional<AsyncMutex::Guard> guard;
    {
      AsyncMutex mutex;
      guard = mutex.try_lock();
    }
    guard->unlock();
  }
  {
    AsyncMutex::Turn first;  // holds the permit from the start
    {
      AsyncMutex mutex;
      first = mutex.take_turn();
    }
  }
  // A guard and a turn waiting in line: the turn gives its place back first, or the
  // guard goes first and the permit passes to the turn, which then lets go of it.
  for (const bool guard_first : {false, true}) {
    std::optional<AsyncMutex::Guard> guard;
    AsyncMutex::Turn turn;
    {
      AsyncMutex mutex;
      guard = mutex.try_lock();
      turn = mutex.take_turn();
    }
    if (guard_first) guard->unlock();
    turn = {};
    guard.reset();
  }
}

// Turns taken in one order on one thread, awaited by tasks that start in the opposite
// order, some after a delay: the permit still goes in the order the turns were taken.
// Many rounds, on a runtime of several workers, so that the tasks really race.
TEST(AsyncMutexTurn, PermitsGoInTurnOrderWhateverOrderTheTasksStart) {
  Runtime rt(8);
  for (int round = 0; round < 50; ++round) {
    AsyncMutex mutex;
    Order order;
    constexpr int kCalls = 8;
    std::vector<AsyncMutex::Turn> turns;
    for (int i = 0; i < kCalls; ++i) turns.push_back(mutex.take_turn());
    EXPECT_EQ(mutex.waiters(), static_cast<std::size_t>(kCalls - 1));
    std::vector<std::future<void>> done;
    for (int i = kCalls - 1; i >= 0; --i) {
      done.push_back(asio::co_spawn(
          rt.executor(),
          [&order, i, t = std::move(turns[i])]() mutable -> asio::awaitable<void> {
            if (i % 3 == 0) co_await sleep_for(1ms);
            auto guard = co_await t.wait();
            order.add(i);
            if (i % 2 == 0) co_await sleep_for(1ms);  // held across a wait
          },
          asio::use_future));
    }
    for (auto& f : done) f.get();
    EXPECT_EQ(order.seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << "round " << round;
    EXPECT_FALSE(mutex.busy());
  }
}

// A turn dropped unused gives its place back: whether it still waited in the line or
// the permit had already come to it, and on whichever thread it is dropped. lock()
// without a turn queues behind the turns already taken.
TEST(AsyncMutexTurn, DroppedTurnsGiveTheirPlaceBackAndLockQueuesBehindTurns) {
  Runtime rt(4);
  AsyncMutex mutex;
  Order order;
  auto first = mutex.take_turn();    // holds the permit at once
  auto dropped = mutex.take_turn();  // will be dropped while waiting in line
  auto second = mutex.take_turn();
  auto granted_then_dropped = mutex.take_turn();
  auto third = mutex.take_turn();
  auto late = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<void> {
        auto g = co_await mutex.lock();
        order.add(4);
      },
      asio::use_future);
  while (mutex.waiters() != 5) std::this_thread::sleep_for(1ms);
  { auto gone = std::move(dropped); }
  EXPECT_EQ(mutex.waiters(), 4u);
  auto run = [&](AsyncMutex::Turn t, int i) {
    return asio::co_spawn(
        rt.executor(),
        [&order, i, t = std::move(t)]() mutable -> asio::awaitable<void> {
          auto g = co_await t.wait();
          order.add(i);
        },
        asio::use_future);
  };
  auto c = run(std::move(third), 3);
  auto b = run(std::move(second), 2);
  std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(order.seen.empty());
  auto a = run(std::move(first), 1);
  a.get();
  b.get();
  // The permit now sits with a turn nobody awaits: dropping it passes the permit on.
  { auto gone = std::move(granted_then_dropped); }
  c.get();
  late.get();
  EXPECT_EQ(order.seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

// A turn whose wait is cancelled (it loses a race) gives its place back; one of
// another mutex is refused.
TEST(AsyncMutexTurn, CancelledWaitGivesThePlaceBackAndForeignTurnsAreRefused) {
  Runtime rt(2);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto t = mutex.take_turn();
  auto lost = asio::co_spawn(
                  rt.executor(),
                  [&]() -> asio::awaitable<int> {
                    auto v = co_await (t.wait() || sleep_for(10ms));
                    co_return static_cast<int>(v.index());
                  },
                  asio::use_future)
                  .get();
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(mutex.waiters(), 0u);
  held.reset();
  EXPECT_TRUE(mutex.try_lock());

  AsyncMutex other;
  auto foreign = asio::co_spawn(
      rt.executor(), [&]() -> asio::awaitable<void> { auto g = co_await mutex.lock(other.take_turn()); },
      asio::use_future);
  EXPECT_THROW(foreign.get(), std::logic_error);
  EXPECT_FALSE(other.busy());
}

}  // namespace kv::rt
