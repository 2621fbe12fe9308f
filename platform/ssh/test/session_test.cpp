#include "ssh/session.hpp"

#include <gtest/gtest.h>

#include "ssh/test/support/harness.hpp"

namespace kv::ssh::test {
namespace {

TEST(Session, HandshakePasswordLoginAndExec) {
  Sshd sshd;
  rt::Runtime rt(2);
  auto handler = std::make_shared<RecordingHandler>();
  auto config = config_offering({"curve25519-sha256", "ssh-ed25519", "chacha20-poly1305@openssh.com", "", ""});
  run(rt, [&]() -> asio::awaitable<void> {
    Handle handle = co_await connect(sshd.port(), config, handler);
    auto refused = co_await handle.authenticate_password(kUser, "wrong");
    EXPECT_FALSE(refused.success);
    auto ok = co_await handle.authenticate_password(kUser, kPassword);
    EXPECT_TRUE(ok.success);
    Channel ch = co_await handle.channel_open_session();
    co_await ch.exec(true, "echo hello; echo oops >&2; exit 3");
    auto out = co_await drain(ch);
    EXPECT_EQ(out.out, "hello\n");
    EXPECT_EQ(out.err, "oops\n");
    EXPECT_EQ(out.exit_status, 3u);
    EXPECT_TRUE(out.eof);
    EXPECT_TRUE(out.close);
    co_await handle.disconnect();
  });
  ASSERT_TRUE(handler->wait_disconnected());
  EXPECT_FALSE(handler->end->failed());
  ASSERT_EQ(handler->host_keys.size(), 1u);
  EXPECT_EQ(handler->host_keys[0].algorithm().name(), "ssh-ed25519");
}

}  // namespace
}  // namespace kv::ssh::test
