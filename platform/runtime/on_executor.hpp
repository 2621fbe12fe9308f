// Running a coroutine where its state lives: on_executor(ex, body) runs `body` (an
// awaitable not started yet) on `ex` and resumes the caller on its own executor
// afterwards. A caller that already runs on `ex` awaits the body as a plain call, with
// no hop at all: that is the normal case for work pinned to a single-threaded executor,
// and the hop is there for callers from elsewhere (tests, other threads' tasks).
// Runtime task.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/runtime.hpp"

namespace kv::rt {

template <typename T>
asio::awaitable<T> on_executor(asio::any_io_executor ex, asio::awaitable<T> body) {
  if (running_in_this_thread(ex)) co_return co_await std::move(body);
  co_return co_await asio::co_spawn(ex, std::move(body), asio::use_awaitable);
}

}  // namespace kv::rt
