#include "kelvane/sftp/sftp_channel.hpp"

#include <gtest/gtest.h>

#include "runtime/local_queue.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "kelvane/frame/addon_error.hpp"
#include "kelvane/frame/node_error.hpp"
#include "sftp/test/support/harness.hpp"
#include "support.hpp"

namespace kelvane::sftp {
namespace {

using kv::sftp::test::eventually;
using kv::sftp::test::ScriptedServer;
using kv::stream::test::memory_pipe;
namespace fxp = kv::sftp::fxp;

using SftpChannelTest = test::SftpFixture;

TEST_F(SftpChannelTest, FailuresAreSftpErrorsWithTheLibraryRendering) {
  auto channel = start();
  EXPECT_EQ(channel.channel_id, 42u);
  EXPECT_EQ(
      outcome([&]() -> asio::awaitable<void> { (void)co_await stat(channel.session, "/missing"); }),
      "Sftp: Status(Status { id: 1, status_code: NoSuchFile, error_message: \"No such file\", language_tag: \"\" })");
  run([&] { return close(channel.session); });
  ASSERT_TRUE(eventually([&] { return channel.session->session.raw()->is_closed(); }));
  EXPECT_EQ(outcome([&]() -> asio::awaitable<void> { co_await remove_file(channel.session, "/x"); }),
            "Sftp: UnexpectedBehavior(\"session closed\")");
  // A second close resolves.
  EXPECT_EQ(outcome([&] { return close(channel.session); }), "ok");
  // The mode is checked before anything else, and sends nothing.
  EXPECT_EQ(outcome([&]() -> asio::awaitable<void> { (void)co_await open(channel.session, "/f", 64); }),
            "Node: incorrect mode");
  EXPECT_EQ(outcome([&]() -> asio::awaitable<void> { (void)co_await open(channel.session, "/f", 63); }),
            "Sftp: UnexpectedBehavior(\"session closed\")");
}

TEST_F(SftpChannelTest, OpenChecksTheModeUnderTheLockBeforeTheHandleLimit) {
  server->extensions = {{"limits@openssh.com", "1"}};
  server->limits_reply = kv::sftp::test::u64s({0, 0, 0, 1});
  server->files["/f"] = {};
  auto channel = start();
  auto file = run([&] { return open(channel.session, "/new", 63); });
  auto opens = server->requests_of(fxp::kOpen);
  ASSERT_EQ(opens.size(), 1u);
  auto fields = opens[0].fields();
  (void)fields.text();
  EXPECT_EQ(fields.u32(), 63u);
  EXPECT_EQ(fields.u32(), 0u);  // attrs: flags 0

  // A bad mode waits for the lock like any call.
  auto guard = run([&] { return channel.session->mutex.lock(); });
  auto refused = asio::co_spawn(rt.executor(), open(channel.session, "/f", 0xffffffffu), asio::use_future);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(refused.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  guard.unlock();
  try {
    refused.get();
    ADD_FAILURE() << "opened";
  } catch (const NodeError& e) {
    EXPECT_EQ(e.status(), Status::GenericFailure);
    EXPECT_EQ(e.reason(), "incorrect mode");
  }
  EXPECT_EQ(outcome([&]() -> asio::awaitable<void> { (void)co_await open(channel.session, "/f", 1); }),
            "Sftp: Limited(\"handle limit reached\")");
  EXPECT_EQ(server->requests_of(fxp::kOpen).size(), 1u);
  run([&] { return shutdown_file(file); });
  EXPECT_EQ(outcome([&]() -> asio::awaitable<void> { (void)co_await open(channel.session, "/f", 1); }), "ok");
}

TEST(SftpActivation, TakesTheChannelEvenWhenTheSessionIsGone) {
  kv::rt::Runtime rt(1);
  // A channel whose session has ended: the subsystem request cannot be queued.
  auto [tx, rx] = kv::rt::local_queue<kv::ssh::ChannelMsg>(100);
  auto slot = channel::make_new_channel(kv::ssh::Channel(5, nullptr, nullptr, std::move(rx)));
  auto attempt = [&]() -> std::string {
    try {
      asio::co_spawn(rt.executor(), activate_sftp(slot), asio::use_future).get();
    } catch (...) {
      return test::describe(std::current_exception());
    }
    return "ok";
  };
  EXPECT_EQ(attempt(), "Ssh: SendError");
  EXPECT_TRUE(tx.is_closed()) << "the channel is dropped";
  EXPECT_EQ(attempt(), "Node: Channel is already consumed");
}

}  // namespace
}  // namespace kelvane::sftp
