// The single-threaded primitives, driven on one executor of a runtime.
#include "runtime/local_event.hpp"
#include "runtime/local_oneshot.hpp"
#include "runtime/local_queue.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.hpp"

namespace kv::rt {
namespace {

// Spawns `f` on worker 0 and blocks the calling thread on the future until the task ends, so a
// failed EXPECT inside shows up before the test goes on and anything the task throws is rethrown
// here; call it only from a thread that is not one of `rt`'s workers.
template <typename F>
auto run_on(Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(0), std::move(f), asio::use_future).get();
}

// Posts the rest of the caller to the back of its own executor's queue, so tasks already queued
// there (a just-spawned one, a just-woken one) run first; the tests count these hops to let such
// tasks reach their waits.
asio::awaitable<void> yield() { co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable); }

TEST(LocalOneshot, ValueSenderGoneAndReceiverGone) {
  Runtime rt(2);
  run_on(rt, []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    {
      // The receiver waits first; the send resumes it.
      auto [tx, rx] = local_oneshot<std::string>();
      asio::co_spawn(
          ex,
          [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            co_await yield();
            // The yield lets `rx.recv()` below park first, so this send is the one that resumes
            // it; nullopt means the value was taken, not given back.
            EXPECT_FALSE(tx.send("v").has_value());
          },
          asio::detached);
      EXPECT_EQ(co_await rx.recv(), std::optional<std::string>("v"));
    }
    {
      auto [tx, rx] = local_oneshot<int>();
      asio::co_spawn(
          ex,
          [tx = std::move(tx)]() mutable -> asio::awaitable<void> {
            co_await yield();
            // Dropping the sender without sending is what makes the parked `recv()` end with
            // nullopt.
            tx.reset();
          },
          asio::detached);
      EXPECT_EQ(co_await rx.recv(), std::nullopt);
    }
    {
      auto [tx, rx] = local_oneshot<int>();
      rx.reset();
      EXPECT_TRUE(tx.is_closed());
      EXPECT_EQ(tx.send(7), std::optional<int>(7));
    }
  });
}

TEST(LocalQueue, BoundedInOrderEndsAndFailsOnceTheReceiverIsGone) {
  Runtime rt(2);
  run_on(rt, []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Capacity 2: the sender task can place 0 and 1 without waiting and must park on 2.
    auto [tx, rx] = local_queue<int>(2);
    std::vector<int> sent_before_take;
    int sent = 0;
    asio::co_spawn(
        ex,
        [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
          for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(co_await tx.send(i));
            ++sent;
          }
        },
        asio::detached);
    co_await yield();
    co_await yield();
    EXPECT_EQ(sent, 2);  // the third send waits for room
    EXPECT_EQ(rx.size(), 2u);
    std::vector<int> got;
    while (auto v = co_await rx.recv()) got.push_back(*v);
    EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4}));  // then the sender's end
  });
  run_on(rt, []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = local_queue<int>(1);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_FALSE(tx.try_send(2));  // full
    bool result = true;
    bool done = false;
    asio::co_spawn(
        ex,
        [&, tx = std::move(tx)]() mutable -> asio::awaitable<void> {
          result = co_await tx.send(3);  // waits, then fails when the receiver goes
          done = true;
        },
        asio::detached);
    co_await yield();
    EXPECT_FALSE(done);
    // Closing the receiver is the only thing that ends the parked `send(3)`, with false; the two
    // yields after it give the woken sender time to run and set `done`.
    rx.reset();
    co_await yield();
    co_await yield();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
  });
}

TEST(LocalQueue, DiscardModeDropsWhatIsQueuedAndWhatComesAndFreesAWaitingSender) {
  Runtime rt(1);
  run_on(rt, []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto [tx, rx] = local_queue<int>(1);
    EXPECT_TRUE(tx.try_send(1));
    bool done = false;
    asio::co_spawn(
        ex,
        [&, tx = &tx]() -> asio::awaitable<void> {
          EXPECT_TRUE(co_await tx->send(2));
          done = true;
        },
        asio::detached);
    co_await yield();
    EXPECT_FALSE(done);
    // Discard mode drops the queued 1, which makes room, so the parked `send(2)` completes with
    // true; from then on every send is accepted and dropped, which keeps `size()` at 0 after 1000
    // sends.
    rx.discard();
    co_await yield();
    co_await yield();
    EXPECT_TRUE(done);
    EXPECT_TRUE(tx.discarding());
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(tx.try_send(i));
    EXPECT_EQ(rx.size(), 0u);
    tx.reset();
    EXPECT_EQ(co_await rx.recv(), std::nullopt);
  });
}

TEST(LocalEvent, APermitIsKeptAndAWaiterIsResumed) {
  Runtime rt(1);
  run_on(rt, []() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    LocalEvent event;
    // No one waits yet, so the notify is kept as a permit and the next `wait()` takes it at once.
    event.notify();
    co_await event.wait();  // the permit: at once
    int woken = 0;
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          co_await event.wait();
          ++woken;
        },
        asio::detached);
    co_await yield();
    EXPECT_TRUE(event.waiting());
    EXPECT_EQ(woken, 0);
    event.notify();
    co_await yield();
    co_await yield();
    EXPECT_EQ(woken, 1);
  });
}

// A task parked in a local primitive when the runtime stops is destroyed with it.
TEST(LocalPrimitives, ParkedTasksAreDestroyedWithTheRuntime) {
  struct Flag {
    // Each Flag lives in one coroutine frame; its destructor runs only when that frame is
    // destroyed.
    std::atomic<int>* count;
    ~Flag() { ++*count; }
  };
  std::atomic<int> destroyed{0};
  std::atomic<int> parked{0};
  {
    Runtime rt(1);
    asio::co_spawn(
        rt.executor(0),
        [&]() -> asio::awaitable<void> {
          auto ex = co_await asio::this_coro::executor;
          auto [tx, rx] = local_queue<int>(1);
          auto event = std::make_shared<LocalEvent>();
          asio::co_spawn(
              ex,
              [&, rx = std::move(rx)]() mutable -> asio::awaitable<void> {
                Flag f{&destroyed};
                ++parked;
                co_await rx.recv();
              },
              asio::detached);
          asio::co_spawn(
              ex,
              [&, event]() -> asio::awaitable<void> {
                Flag f{&destroyed};
                ++parked;
                co_await event->wait();
              },
              asio::detached);
          Flag f{&destroyed};
          co_await yield();
          // Keeps the sender (and so the receiver's wait) alive: parked for good.
          auto [keep_tx, keep_rx] = local_oneshot<int>();
          ++parked;
          // `hold` keeps the queue's sender in this frame, and `keep_tx` stays alive here too, so
          // none of the three waits can end: only destroying the runtime ends them.
          auto hold = std::move(tx);
          co_await keep_rx.recv();
        },
        asio::detached);
    while (parked.load() != 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The loop above waits until all three tasks have reached their waits; the runtime's destructor
  // then destroys all three frames, each running one Flag destructor.
  EXPECT_EQ(destroyed.load(), 3);
}

}  // namespace
}  // namespace kv::rt
