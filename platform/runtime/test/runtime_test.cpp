#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "runtime/blocking.hpp"
#include "runtime/mutex.hpp"
#include "test_support/queue.hpp"

namespace kv::rt {
using namespace std::chrono_literals;

TEST(Runtime, RunsTasksOnItsWorkers) {
  Runtime rt(3);
  EXPECT_EQ(rt.workers(), 3u);
  auto caller = std::this_thread::get_id();
  auto fut = asio::co_spawn(
      rt.executor(), [&]() -> asio::awaitable<bool> { co_return std::this_thread::get_id() != caller; },
      asio::use_future);
  EXPECT_TRUE(fut.get());
}

// Each worker runs its own context: a task spawned on one worker's executor runs on that
// worker's thread only, and the round-robin executors visit every worker.
TEST(Runtime, EachWorkerRunsItsOwnExecutor) {
  Runtime rt(3);
  auto thread_of = [&](const asio::any_io_executor& ex) {
    return asio::co_spawn(
               ex, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }, asio::use_future)
        .get();
  };
  std::set<std::thread::id> workers;
  for (unsigned i = 0; i < 3; ++i) {
    const auto t = thread_of(rt.executor(i));
    EXPECT_EQ(thread_of(rt.executor(i)), t) << "a worker's tasks stay on its thread";
    workers.insert(t);
  }
  EXPECT_EQ(workers.size(), 3u);
  std::set<std::thread::id> round, sessions;
  for (int i = 0; i < 3; ++i) {
    round.insert(thread_of(rt.executor()));
    sessions.insert(thread_of(rt.executor_for_session()));
  }
  EXPECT_EQ(round, workers);
  EXPECT_EQ(sessions, workers);
  EXPECT_FALSE(running_in_this_thread(rt.executor(0)));
  EXPECT_TRUE(asio::co_spawn(
                  rt.executor(1),
                  [&]() -> asio::awaitable<bool> {
                    co_return running_in_this_thread(rt.executor(1)) && !running_in_this_thread(rt.executor(2)) &&
                        rt.running_in_this_thread();
                  },
                  asio::use_future)
                  .get());
}

TEST(Runtime, RunBlockingRunsOffTheWorkersAndCarriesResultsAndErrors) {
  Runtime rt(1);
  auto fut = asio::co_spawn(
      rt.executor(),
      [&]() -> asio::awaitable<int> {
        auto worker = std::this_thread::get_id();
        int v = co_await run_blocking([&] {
          EXPECT_NE(std::this_thread::get_id(), worker);
          return 41;
        });
        EXPECT_EQ(std::this_thread::get_id(), worker);  // resumed on a worker again
        try {
          co_await run_blocking([]() -> int { throw std::runtime_error("lookup failed"); });
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "lookup failed");
          ++v;
        }
        co_return v;
      },
      asio::use_future);
  EXPECT_EQ(fut.get(), 42);
}

// Work deferred to the end of a turn runs on the same worker after the handler that
// queued it (and everything it queued, in order, in one go); a later turn starts afresh.
// Off the workers nothing is deferred.
TEST(Runtime, AtTurnEndRunsAfterTheCurrentHandler) {
  Runtime rt(1);
  EXPECT_FALSE(at_turn_end([] { ADD_FAILURE() << "ran off the workers"; }));
  std::vector<std::string> log;
  std::promise<void> done;
  asio::post(rt.executor(0), [&] {
    const auto worker = std::this_thread::get_id();
    EXPECT_TRUE(at_turn_end([&log, &done, worker] {
      EXPECT_EQ(std::this_thread::get_id(), worker);
      log.push_back("end 1");
      // Queued while the turn's end runs: it goes to a turn of its own.
      EXPECT_TRUE(at_turn_end([&log, &done] {
        log.push_back("next");
        done.set_value();
      }));
    }));
    EXPECT_TRUE(at_turn_end([&log] { log.push_back("end 2"); }));
    log.push_back("handler");
  });
  // Waits on what the worker itself ran last: a post from this thread could be queued
  // ahead of work the worker queued for itself but has not handed to its queue yet.
  ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_EQ(log, (std::vector<std::string>{"handler", "end 1", "end 2", "next"}));
}

// A task that is parked when the runtime stops is destroyed without completing; its
// locals are released (here: a sender, which ends the receiver's queue).
TEST(Runtime, DroppingTheRuntimeDestroysParkedTasks) {
  struct Flag {
    std::atomic<int>* count;
    ~Flag() { ++*count; }
  };
  std::atomic<int> destroyed{0};
  std::atomic<int> started{0};
  std::atomic<int> completed{0};
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  auto [tx, rx] = bounded_queue<int>(1);
  std::vector<asio::io_context*> contexts;  // outlives the runtime, as the job that reads it
  {
    Runtime rt(2);
    auto park = [&](auto body) {
      asio::co_spawn(
          rt.executor(),
          [&, body]() -> asio::awaitable<void> {
            Flag f{&destroyed};
            ++started;
            co_await body();
            ++completed;
          },
          asio::detached);
    };
    park([&]() -> asio::awaitable<void> { co_await mutex.lock(); });
    park([&, rx = &rx]() -> asio::awaitable<void> { co_await rx->recv(); });
    park([&]() -> asio::awaitable<void> {
      asio::steady_timer t(co_await asio::this_coro::executor, 1h);
      co_await t.async_wait(asio::use_awaitable);
    });
    // A job still running when the workers stop: it ends only once they have stopped, so
    // its task cannot complete first however late the runtime goes.
    for (unsigned i = 0; i < 2; ++i)
      contexts.push_back(&rt.executor(i).target<asio::io_context::executor_type>()->context());
    park([&]() -> asio::awaitable<void> {
      co_await run_blocking([&contexts] {
        while (!std::all_of(contexts.begin(), contexts.end(), [](auto* c) { return c->stopped(); })) {
          std::this_thread::sleep_for(1ms);
        }
      });
    });
    // A task that has started parks before its worker stops, whatever the machine's load.
    while (started.load() != 4) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(completed.load(), 0);
  EXPECT_EQ(destroyed.load(), 4);
  // The primitives are consistent afterwards: the mutex is still held by `held` only.
  held.reset();
  EXPECT_TRUE(mutex.try_lock().has_value());
  EXPECT_TRUE(tx.try_send(1));
}

// A task parked on one worker whose destruction hands work to another worker (as a
// client's disconnect is handed to its session): whatever order the workers' contexts
// go in, the hand-off and its own destruction find both contexts still there (the
// sanitizer build reports a use of freed memory otherwise).
TEST(Runtime, DroppingTheRuntimeLetsParkedTasksReachOtherWorkers) {
  std::atomic<int> handed_off{0};
  std::atomic<bool> parked{false};
  {
    Runtime rt(2);
    auto first = rt.executor(0);
    auto second = rt.executor(1);
    // Destroyed with the work it was handed to, never run: asks the other context again.
    struct Probe {
      asio::any_io_executor other;
      std::atomic<int>* count;
      ~Probe() {
        if (!running_in_this_thread(other)) ++*count;
      }
    };
    struct HandOff {
      asio::any_io_executor from, to;
      std::atomic<int>* count;
      ~HandOff() {
        if (running_in_this_thread(to)) return;
        asio::post(to, [probe = std::shared_ptr<Probe>(new Probe{from, count})] {});
      }
    };
    asio::co_spawn(
        second,
        [&, first, second]() -> asio::awaitable<void> {
          HandOff h{second, first, &handed_off};
          parked = true;
          asio::steady_timer t(co_await asio::this_coro::executor, 1h);
          co_await t.async_wait(asio::use_awaitable);
        },
        asio::detached);
    while (!parked.load()) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(handed_off.load(), 1);
}

TEST(Runtime, WorkerCountFromEnvironment) {
  ::setenv("KELVANE_WORKER_THREADS", "3", 1);
  EXPECT_EQ(Runtime::worker_count_from_env(), 3u);
  for (const char* bad : {"0", "-2", "abc", "", "3x"}) {
    ::setenv("KELVANE_WORKER_THREADS", bad, 1);
    EXPECT_THROW(Runtime::worker_count_from_env(), std::runtime_error) << bad;
  }
  ::unsetenv("KELVANE_WORKER_THREADS");
  EXPECT_GE(Runtime::worker_count_from_env(), 1u);
}

}  // namespace kv::rt
