// The SFTP bodies in tests: a runtime, a scripted SFTP server (platform/sftp's test
// support) on the other end of a memory pipe, a started SftpChannel value, and the outcome
// of a body as the promise bridge maps it: "<AddonError kind>: <rendering>",
// "Node: <reason>" or "ok".
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <string>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/node_error.hpp"
#include "kelvane/sftp/sftp_channel.hpp"
#include "runtime/runtime.hpp"
#include "sftp/test/support/harness.hpp"

namespace kelvane::sftp::test {

using kv::sftp::test::eventually;
using kv::sftp::test::ScriptedServer;
using kv::stream::test::memory_pipe;

// "<kind>: <wrapped rendering>" of a failure's AddonError, "Node: <reason>" of a
// NodeError; anything else is thrown again.
inline std::string describe(const std::exception_ptr& failure) {
  const auto e = as_addon_error(failure);
  if (!e) std::rethrow_exception(failure);
  if (e->node_error()) return "Node: " + e->node_error()->reason();
  return std::string(kv::err::layer_name(e->kind())) + ": " + e->wrapped_debug();
}

class SftpFixture : public ::testing::Test {
 protected:
  kv::rt::Runtime rt{2};
  std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();

  template <typename F>
  auto run(F f) {
    return asio::co_spawn(rt.executor(), std::move(f), asio::use_future).get();
  }

  SftpChannel start() {
    auto pipe = memory_pipe();
    server->start(rt.executor(), std::move(pipe.server));
    auto client = std::move(pipe.client);
    return run([&]() -> asio::awaitable<SftpChannel> { co_return co_await start_sftp_channel(std::move(client), 42); });
  }

  // "<kind>: <wrapped rendering>" of an AddonError, "Node: <reason>" of a NodeError, or "ok".
  template <typename F>
  std::string outcome(F f) {
    try {
      run(std::move(f));
    } catch (...) {
      return describe(std::current_exception());
    }
    return "ok";
  }
};

}  // namespace kelvane::sftp::test
