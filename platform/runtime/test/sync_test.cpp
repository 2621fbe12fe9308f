#include "runtime/mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/oneshot.hpp"
#include "test_support/queue.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace kv::rt {
using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

namespace {
template <typename F>
auto run(Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
}
asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}
}  // namespace

TEST(AsyncMutex, WaitersGetThePermitInArrivalOrder) {
  Runtime rt(4);
  AsyncMutex mutex;
  std::mutex order_m;
  std::vector<int> order;
  auto first = mutex.try_lock();
  ASSERT_TRUE(first);
  EXPECT_FALSE(mutex.try_lock());
  std::vector<std::future<void>> done;
  for (int i = 0; i < 5; ++i) {
    done.push_back(asio::co_spawn(
        rt.executor(),
        [&, i]() -> asio::awaitable<void> {
          auto g = co_await mutex.lock();
          std::lock_guard l(order_m);
          order.push_back(i);
        },
        asio::use_future));
    // Each waiter is queued before the next one starts, whatever the machine's load.
    while (mutex.waiters() != static_cast<std::size_t>(i) + 1) std::this_thread::sleep_for(1ms);
  }
  first->unlock();
  for (auto& f : done) f.get();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, CancelledWaiterLeavesNoPermitBehind) {
  Runtime rt(2);
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  // lock() loses the race against a timer: it must leave the queue cleanly.
  auto r = run(rt, [&]() -> asio::awaitable<int> {
    auto v = co_await (mutex.lock() || sleep_for(10ms));
    co_return static_cast<int>(v.index());
  });
  EXPECT_EQ(r, 1);
  held.reset();
  auto again = mutex.try_lock();
  EXPECT_TRUE(again);
}

TEST(Queue, BoundedSendWaitsForRoomAndKeepsOrder) {
  Runtime rt(4);
  auto chan = bounded_queue<int>(2);
  auto& tx = chan.first;
  auto& rx = chan.second;
  auto producer = asio::co_spawn(
      rt.executor(),
      [tx = tx]() mutable -> asio::awaitable<int> {
        int sent = 0;
        for (int i = 0; i < 1000; ++i) {
          if (co_await tx.send(i)) ++sent;
        }
        co_return sent;
      },
      asio::use_future);
  tx.reset();
  // However soon the producer runs, it is held back by the bound.
  while (rx.size() < 2) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(rx.size(), 2u);
  auto got = run(rt, [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> v;
    while (auto x = co_await rx.recv()) v.push_back(*x);
    co_return v;
  });
  EXPECT_EQ(producer.get(), 1000);
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(Queue, EndAndCloseSemantics) {
  Runtime rt(2);
  {
    auto [tx, rx] = unbounded_queue<std::string>();
    EXPECT_TRUE(tx.try_send("a"));
    rx.close();
    auto back = tx.try_send("b");
    ASSERT_FALSE(back);
    EXPECT_EQ(*back.rejected, "b");
    bool ended = false;
    EXPECT_EQ(rx.try_recv(&ended), std::optional<std::string>("a"));  // queued values survive close
    EXPECT_FALSE(rx.try_recv(&ended));
    EXPECT_TRUE(ended);
  }
  {
    auto [tx, rx] = bounded_queue<int>(1);
    EXPECT_TRUE(tx.try_send(1));
    // A sender blocked on a full queue gets its value back when the receiver goes.
    auto fut = asio::co_spawn(
        rt.executor(),
        [tx = tx]() mutable -> asio::awaitable<std::optional<int>> { co_return (co_await tx.send(2)).rejected; },
        asio::use_future);
    std::this_thread::sleep_for(10ms);
    rx.reset();
    EXPECT_EQ(fut.get(), std::optional<int>(2));
    EXPECT_TRUE(tx.is_closed());
  }
}

TEST(Queue, RecvRacingATimerNeverLosesValues) {
  Runtime rt(4);
  auto chan = unbounded_queue<int>();
  auto& tx = chan.first;
  auto& rx = chan.second;
  auto producer = asio::co_spawn(
      rt.executor(),
      [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
        for (int i = 0; i < 2000; ++i) {
          tx.try_send(i);
          if (i % 7 == 0) co_await sleep_for(std::chrono::milliseconds(0));
        }
      },
      asio::use_future);
  // Racing waits with || is done on a strand, where the loser can never have taken
  // its value: its resumption and the winner's cancellation are serialised.
  auto got = asio::co_spawn(
                 asio::make_strand(rt.executor()),
                 [&]() -> asio::awaitable<std::vector<int>> {
                   std::vector<int> v;
                   for (;;) {
                     auto r = co_await (rx.recv() || sleep_for(std::chrono::milliseconds(0)));
                     if (r.index() == 0) {
                       auto x = std::get<0>(r);
                       if (!x) break;
                       v.push_back(*x);
                     }
                   }
                   co_return v;
                 },
                 asio::use_future)
                 .get();
  producer.get();
  ASSERT_EQ(got.size(), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(got[i], i);
}

TEST(Oneshot, ValueSenderGoneAndReceiverGone) {
  Runtime rt(2);
  {
    auto [tx, rx] = oneshot<int>();
    auto fut = asio::co_spawn(
        rt.executor(), [rx = std::move(rx)]() mutable { return rx.recv(); }, asio::use_future);
    std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(tx.send(7));
    EXPECT_EQ(fut.get(), std::optional<int>(7));
  }
  {
    auto [tx, rx] = oneshot<int>();
    auto fut = asio::co_spawn(
        rt.executor(), [rx = std::move(rx)]() mutable { return rx.recv(); }, asio::use_future);
    std::this_thread::sleep_for(5ms);
    tx.reset();
    EXPECT_EQ(fut.get(), std::nullopt);
  }
  {
    auto [tx, rx] = oneshot<std::string>();
    rx.reset();
    EXPECT_EQ(tx.send("back"), std::optional<std::string>("back"));
  }
}

// Either end may be the last handle of its queue or oneshot, dropped after the other in
// any way: the last one frees the shared state (and its lock), so it must be done with
// the lock first. ThreadSanitizer sees a lock left after the free.
TEST(Handles, TheLastEndToGoFreesTheStateOnlyAfterLeavingItsLock) {
  {
    auto [tx, rx] = bounded_queue<int>(1);
    rx.reset();
    tx.reset();
  }
  {
    auto [tx, rx] = unbounded_queue<int>();
    auto copy = tx;
    EXPECT_TRUE(tx.try_send(1));
    rx.close();
    rx.reset();
    tx.reset();
    copy = Sender<int>();
  }
  {
    auto [tx, rx] = oneshot<int>();
    rx.reset();
    tx.reset();
  }
  {
    auto [tx, rx] = oneshot<int>();
    rx.reset();
    EXPECT_EQ(tx.send(1), std::optional<int>(1));
  }
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_FALSE(tx.send(1));
    rx.reset();
  }
}

TEST(Notify, PermitAndWakeAll) {
  Runtime rt(2);
  Notify n;
  n.notify_one();
  run(rt, [&]() -> asio::awaitable<void> { co_await n.wait(); });  // takes the stored permit
  std::atomic<int> woke{0};
  std::vector<std::future<void>> f;
  for (int i = 0; i < 3; ++i)
    f.push_back(asio::co_spawn(
        rt.executor(),
        [&]() -> asio::awaitable<void> {
          co_await n.wait();
          ++woke;
        },
        asio::use_future));
  // All three wait before the call: a waiter that came later would wait for good.
  while (n.waiters() != 3) std::this_thread::sleep_for(1ms);
  n.notify_all();
  for (auto& x : f) x.get();
  EXPECT_EQ(woke.load(), 3);
}

}  // namespace kv::rt
