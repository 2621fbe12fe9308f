// A proxy handshake run in memory for fail-count loops: the client's end of a memory
// pipe fails at its nth read or write (a FaultyStream), and a script plays the proxy on
// the other end, sending each piece of its answer in a write of its own so that the
// client reads the pieces apart. Both run on one io_context of the calling thread.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stream/test/support/faulty_stream.hpp"
#include "stream/test/support/memory_stream.hpp"

namespace kv::proxy::test {

using stream::test::FaultKind;
using stream::test::FaultOp;

inline std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sends each piece in a write of its own.
inline asio::awaitable<void> send_pieces(stream::ByteStream& to, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) co_await stream::write_all(to, bytes(piece));
}

// A stream failure of one kind and what the client then says.
struct StepFault {
  FaultOp op;
  FaultKind kind;
  std::string failure;
  std::size_t steps;  // the client's operations of that kind in a whole handshake
};

// Runs `client` (std::string from ByteStream&, awaitable) over the faulty end and
// `proxy` (void from ByteStream&, awaitable) over the other, once for each n = 0, 1,
// ... of each case: the client's nth operation of the case's kind fails. Each run must
// end (no hang) with the case's failure, until n passes the case's steps and the
// client returns `success`. The proxy's script ends quietly once the client has gone.
template <typename Client, typename Proxy>
void expect_each_step_to_fail(Client client, Proxy proxy, const std::vector<StepFault>& cases,
                              const std::string& success) {
  for (const StepFault& c : cases) {
    for (std::size_t n = 0;; ++n) {
      SCOPED_TRACE((c.op == FaultOp::Read ? "read " : "write ") + std::to_string(n) +
                   (c.kind == FaultKind::Error ? " fails" : " ends the stream"));
      asio::io_context io(1);
      auto pipe = stream::test::memory_pipe();
      auto record = std::make_shared<stream::test::FaultRecord>(n);
      std::string outcome;
      asio::co_spawn(
          io,
          [&proxy, end = std::move(pipe.server)]() -> asio::awaitable<void> {
            try {
              co_await proxy(*end);
            } catch (const stream::StreamError&) {
            }
          },
          asio::detached);
      asio::co_spawn(
          io,
          [&, end = std::make_unique<stream::test::FaultyStream>(std::move(pipe.client), c.op, c.kind, record)]()
              -> asio::awaitable<void> { outcome = co_await client(*end); },
          asio::detached);
      io.run_for(std::chrono::seconds(20));
      ASSERT_TRUE(io.stopped()) << "the handshake hung";
      if (!record->count.fired()) {
        EXPECT_EQ(outcome, success);
        EXPECT_EQ(n, c.steps);
        break;
      }
      EXPECT_EQ(outcome, c.failure);
    }
  }
}

}  // namespace kv::proxy::test
