// Making and dropping many transports leaves no descriptor and no child behind.
#include <gtest/gtest.h>

#include "kelvane/transport/open.hpp"
#include "kelvane/transport/ssh_transport.hpp"
#include "support.hpp"

namespace kelvane::transport {

TEST(TransportLeaks, ThousandTransportsMadeAndDroppedLeaveNoDescriptorOrChild) {
  test::Server server(test::echo);
  kv::rt::Runtime rt(2);
  const std::string address = "127.0.0.1:" + std::to_string(server.port());
  // Warm up whatever the runtime and the resolver open once (each worker's context
  // opens its reactor on first use; calls go to the workers in turn).
  for (unsigned w = 0; w < rt.workers(); ++w) {
    test::run(rt, [&]() -> asio::awaitable<void> { co_await open_socket(address); });
  }
  const int fds = test::open_fd_count();
  const int children = test::child_count();
  for (int i = 0; i < 1000; ++i) {
    const bool use = i % 2 == 0;  // half of them are registered with the runtime by a write
    test::run(rt, [&]() -> asio::awaitable<void> {
      std::unique_ptr<TransportStream> made;
      if (i % 4 < 2) {
        made = co_await open_socket(address);
      } else {
        made = open_command("cat", {});
      }
      auto transport = SshTransport::make(std::move(made));
      if (use) {
        auto stream = co_await transport->take_stream();
        std::uint8_t b = 'x';
        co_await stream->write_some({&b, 1});
        co_await stream->read_some({&b, 1});
      }
    });
  }
  // At most as many as before: a descriptor the runtime or a sanitizer held at the start
  // may be gone by now.
  EXPECT_LE(test::child_count(), children);
  EXPECT_LE(test::open_fd_count(), fds);
}

}  // namespace kelvane::transport
