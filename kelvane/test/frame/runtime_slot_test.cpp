/*
 * Tests the process-wide RuntimeSlot. enter and leave count environments. The first enter after a
 * count of zero builds a runtime and bumps the generation, and spawn throws NodeError while no
 * environment is entered. The worker count is read from KELVANE_WORKER_THREADS when a runtime is
 * built. The tests share the singleton, so each leaves the count at zero and unsets the variable.
 */
#include "kelvane/frame/runtime_slot.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <cstdlib>
#include <thread>

#include "kelvane/frame/node_error.hpp"

namespace kelvane {
namespace {

TEST(RuntimeSlot, FirstEnvironmentCreatesLastOneDropsLaterOneRenews) {
  ::setenv("KELVANE_WORKER_THREADS", "2", 1);
  auto& slot = RuntimeSlot::instance();
  const auto start = slot.generation();
  // Before any enter there is no runtime, so spawn throws NodeError.
  EXPECT_THROW(slot.spawn([](const asio::any_io_executor&) {}), NodeError);

  slot.enter();
  slot.enter();
  // Only the first of the two enters creates a runtime, so the generation rises by one.
  EXPECT_EQ(slot.generation(), start + 1);
  EXPECT_EQ(slot.environments(), 2u);
  std::future<std::thread::id> ran;
  slot.spawn([&](const asio::any_io_executor& ex) {
    ran = asio::co_spawn(
        ex, []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }, asio::use_future);
  });
  // The spawned coroutine reports the ID of a thread other than the test's own.
  EXPECT_NE(ran.get(), std::this_thread::get_id());

  slot.leave();
  // With one environment still entered, spawn keeps working.
  EXPECT_NO_THROW(slot.spawn([](const asio::any_io_executor&) {}));
  slot.leave();
  EXPECT_EQ(slot.environments(), 0u);
  EXPECT_THROW(slot.spawn([](const asio::any_io_executor&) {}), NodeError);
  slot.leave();  // an extra leave changes nothing
  EXPECT_EQ(slot.environments(), 0u);

  slot.enter();
  // Entering again after the count reached zero builds a fresh runtime, the second generation
  // since the start.
  EXPECT_EQ(slot.generation(), start + 2);
  slot.leave();
  ::unsetenv("KELVANE_WORKER_THREADS");
}

TEST(RuntimeSlot, ABadWorkerCountRefusesTheEnvironment) {
  ::setenv("KELVANE_WORKER_THREADS", "many", 1);
  auto& slot = RuntimeSlot::instance();
  // "many" is not a number, so enter throws runtime_error and the environment is not counted.
  EXPECT_THROW(slot.enter(), std::runtime_error);
  EXPECT_EQ(slot.environments(), 0u);
  ::unsetenv("KELVANE_WORKER_THREADS");
}

}  // namespace
}  // namespace kelvane
