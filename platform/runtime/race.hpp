// Running a connection's tasks (reader, writer, timer, ...) side by side until the first
// of them ends.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <concepts>
#include <cstddef>
#include <exception>
#include <tuple>

namespace kv::rt {

// Runs `tasks` side by side on the caller's executor until the first of them ends, by
// returning or throwing; the others are then cancelled (cancellation_type::all), and
// race returns once every one of them has ended, throwing what the first threw (what
// the others throw is dropped). Every wait of a task must end when it is cancelled.
template <typename... Tasks>
requires(std::same_as<Tasks, asio::awaitable<void>>&&...) asio::awaitable<void> race(Tasks... tasks) {
  auto ex = co_await asio::this_coro::executor;
  auto result = co_await asio::experimental::make_parallel_group(
                    asio::co_spawn(ex, std::move(tasks), asio::experimental::deferred)...)
                    .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  // (The order in which the tasks ended, then what each threw.)
  std::exception_ptr first;
  std::apply(
      [&first](const auto& order, const auto&... thrown) {
        std::size_t i = 0;
        ((i++ == order[0] ? (void)(first = thrown) : (void)0), ...);
      },
      result);
  if (first) std::rethrow_exception(first);
}

}  // namespace kv::rt
