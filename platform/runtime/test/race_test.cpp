#include "runtime/race.hpp"

#include <gtest/gtest.h>

#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/local_event.hpp"
#include "runtime/runtime.hpp"

namespace kv::rt {
namespace {

using namespace std::chrono_literals;

template <typename F>
auto run_on(Runtime& rt, F f) {
  return asio::co_spawn(rt.executor(0), std::move(f), asio::use_future).get();
}

// Waits on `event` (or, without one, on a timer of an hour), and records how it ended.
asio::awaitable<void> waiter(std::vector<std::string>& log, std::string name, LocalEvent* event) {
  try {
    if (event) {
      co_await event->wait();
    } else {
      asio::steady_timer t(co_await asio::this_coro::executor, 1h);
      co_await t.async_wait(asio::use_awaitable);
    }
    log.push_back(name + " ended");
  } catch (const std::system_error& e) {
    log.push_back(name + (e.code() == asio::error::operation_aborted ? " cancelled" : " failed"));
    throw;
  }
}

asio::awaitable<void> then_return(LocalEvent& go) { co_await go.wait(); }
asio::awaitable<void> then_throw(LocalEvent& go) {
  co_await go.wait();
  throw std::runtime_error("reader failed");
}

TEST(Race, TheFirstToEndStopsTheOthersAndItsFailureComesOut) {
  Runtime rt(1);
  for (const bool fails : {false, true}) {
    std::vector<std::string> log;
    std::string thrown;
    run_on(rt, [&]() -> asio::awaitable<void> {
      LocalEvent go, never;
      go.notify();
      // (Made in a local first: g++ 12 mishandles a conditional inside a co_await operand.)
      auto first = fails ? then_throw(go) : then_return(go);
      try {
        co_await race(std::move(first), waiter(log, "event", &never), waiter(log, "timer", nullptr));
      } catch (const std::runtime_error& e) {
        thrown = e.what();
      }
    });
    // Both others were cancelled, and had ended, before race returned; their own
    // cancellation does not replace the first one's outcome.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"event cancelled", "timer cancelled"})) << fails;
    EXPECT_EQ(thrown, fails ? "reader failed" : "") << fails;
  }
}

TEST(Race, ARaceInsideARaceIsStoppedWithIt) {
  Runtime rt(1);
  std::vector<std::string> log;
  run_on(rt, [&]() -> asio::awaitable<void> {
    LocalEvent go, never;
    go.notify();
    auto inner = [&]() -> asio::awaitable<void> {
      co_await race(waiter(log, "inner event", &never), waiter(log, "inner timer", nullptr));
    };
    co_await race(then_return(go), inner());
  });
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"inner event cancelled", "inner timer cancelled"}));
}

}  // namespace
}  // namespace kv::rt
