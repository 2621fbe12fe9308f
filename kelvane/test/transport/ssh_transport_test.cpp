/*
 * Checks that an SshTransport gives out its command stream at most once, even to two concurrent
 * takers, and that its rendering moves from Some(Command) to None; also that destroying a
 * transport still holding the stream, with no runtime, lowers this process's child count by one.
 */
#include "kelvane/transport/ssh_transport.hpp"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include "kelvane/frame/node_error.hpp"
#include "support.hpp"

namespace kelvane::transport {
namespace {
using namespace test;
}

TEST(SshTransport, TakeStreamGivesTheStreamOnceAndTheRenderingFollows) {
  kv::rt::Runtime rt(2);
  auto transport = SshTransport::make(TransportStream::command(ChildProcess::spawn("cat", {})));
  EXPECT_EQ(transport->debug(), "SshTransport(Mutex { data: Some(Command) })");

  // Two takes at once: exactly one gets the stream.
  auto [first, second] = run(rt, [&]() -> asio::awaitable<std::pair<std::string, std::string>> {
    using namespace asio::experimental::awaitable_operators;
    auto take = [&]() -> asio::awaitable<std::string> {
      try {
        auto stream = co_await transport->take_stream();
        co_return std::string(stream->debug());
      } catch (const NodeError& e) {
        // Caught inside take so both operands of && finish with a string; an exception escaping
        // one would make the operator cancel the other.
        co_return std::string(status_name(e.status())) + ": " + e.reason();
      }
    };
    auto [a, b] = co_await (take() && take());
    co_return std::pair{a, b};
  });
  // Which take wins depends on scheduling, so the two outcomes are compared without order.
  std::multiset<std::string> outcomes{first, second};
  EXPECT_EQ(outcomes, (std::multiset<std::string>{"Command", "GenericFailure: Transport already used"}));
  EXPECT_EQ(transport->debug(), "SshTransport(Mutex { data: None })");
}

TEST(SshTransport, DroppingAFilledCellReleasesItsStream) {
  auto transport = SshTransport::make(TransportStream::command(ChildProcess::spawn("sleep", {"30"})));
  const std::string rendering = transport->debug();
  EXPECT_EQ(rendering, "SshTransport(Mutex { data: Some(Command) })");
  // No runtime: this is the finalizer's situation on the JavaScript thread.
  const int before = child_count();
  transport.reset();
  EXPECT_EQ(child_count(), before - 1);
}

}  // namespace kelvane::transport
