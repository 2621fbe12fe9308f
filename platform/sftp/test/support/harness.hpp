// Running the SFTP client in tests: a runtime, a scripted server on the other end of a
// memory pipe, and helpers that run a coroutine to its end and render its failure.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "log/log.hpp"
#include "runtime/runtime.hpp"
#include "sftp/error.hpp"
#include "sftp/file_error.hpp"
#include "sftp/session.hpp"
#include "stream/test/support/memory_stream.hpp"
#include "sftp/test/support/scripted_server.hpp"

namespace kv::sftp::test {

// KELVANE_LOG=kv::sftp=debug shows the library's records while a test runs.
inline const bool kLogInitialized = [] {
  kv::log::init_from_env();
  return true;
}();

template <typename F>
auto run_at(const asio::any_io_executor& ex, F f) {
  return asio::co_spawn(ex, std::move(f), asio::use_future).get();
}

template <typename F>
auto run_on(rt::Runtime& rt, F f) {
  return run_at(rt.executor(), std::move(f));
}

inline asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Waits (on the test thread) until `done` holds, for at most `ms`.
inline bool eventually(const std::function<bool()>& done, int ms = 5000) {
  for (int i = 0; i < ms / 5; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class SftpTest : public ::testing::Test {
 protected:
  rt::Runtime rt{2};
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
  std::shared_ptr<stream::test::PipeRecord> record;

  template <typename F>
  auto run(F f) {
    return run_on(rt, std::move(f));
  }

  // A started session over a fresh pipe to `server`.
  SftpSession start() {
    auto pipe = stream::test::memory_pipe();
    record = pipe.record;
    server->start(rt.executor(), std::move(pipe.server));
    auto client = std::move(pipe.client);
    return run([&]() -> asio::awaitable<SftpSession> { co_return co_await SftpSession::start(std::move(client)); });
  }

  // Starting a session and rendering its failure ("ok" when it starts).
  std::string start_failure() {
    try {
      (void)start();
    } catch (const Error& e) {
      return e.debug();
    }
    return "ok";
  }

  // The debug rendering of what `f` (a coroutine function returning awaitable<void>)
  // throws, or "ok".
  template <typename F>
  std::string failure(F f) {
    try {
      run(std::move(f));
    } catch (const Error& e) {
      return e.debug();
    } catch (const FileError& e) {
      return e.debug();
    }
    return "ok";
  }
};

// The big-endian bytes of a packet as a vector, for comparisons.
inline std::vector<std::uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

}  // namespace kv::sftp::test
