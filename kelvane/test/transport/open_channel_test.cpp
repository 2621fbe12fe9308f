#include "kelvane/transport/open_channel.hpp"

#include <gtest/gtest.h>

#include "../channel/fake_session.hpp"
#include "kelvane/frame/addon_error.hpp"
#include "kelvane/transport/ssh_transport.hpp"

namespace kelvane::transport {
namespace {

using test::ChannelEnd;
using test::FakeSession;

TEST(OpenChannel, TakesTheChannelOnceAndItsStreamEndsWithEofThenClose) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  auto slot = channel::make_new_channel(session.open(4, end));
  auto stream = test::run(rt, [slot]() { return open_ssh_channel(*slot); });
  EXPECT_EQ(stream->kind(), TransportStream::Kind::SshChannel);
  EXPECT_FALSE(stream->prefers_vectored_writes());
  try {
    test::run(rt, [slot]() { return open_ssh_channel(*slot); });
    FAIL() << "a second take succeeded";
  } catch (const NodeError& e) {
    EXPECT_EQ(e.status(), Status::GenericFailure);
    EXPECT_EQ(e.reason(), "Channel is already consumed");
  }

  // Reads give the channel's ordinary data only, up to the server's EOF.
  ASSERT_TRUE(end.try_deliver(kv::ssh::msg::ExtendedData{1, {9}}));
  ASSERT_TRUE(end.try_deliver(kv::ssh::msg::Data{{'h', 'i'}}));
  ASSERT_TRUE(end.try_deliver(kv::ssh::msg::Eof{}));
  auto transport = SshTransport::make(std::move(stream));
  EXPECT_EQ(transport->debug(), "SshTransport(Mutex { data: Some(SshChannel) })");
  stream = test::run(rt, [transport]() { return transport->take_stream(); });
  std::vector<std::uint8_t> buf(16);
  EXPECT_EQ(test::run(rt, [&]() { return stream->read_some(buf); }), 2u);
  EXPECT_EQ(buf[0], 'h');
  EXPECT_EQ(test::run(rt, [&]() { return stream->read_some(buf); }), 0u);

  // The session's shutdown sends EOF; the release sends CLOSE.
  test::run(rt, [&]() { return stream->shutdown(); });
  EXPECT_EQ(session.next_channel_command().message, kv::ssh::kMsgChannelEof);
  stream.reset();
  const auto close = session.next_channel_command();
  EXPECT_EQ(close.message, kv::ssh::kMsgChannelClose);
  EXPECT_EQ(close.id, 4u);
}

// A jump-host transport that no connect used: collecting it closes the channel.
TEST(OpenChannel, AnUnusedTransportClosesItsChannel) {
  kv::rt::Runtime rt(2);
  FakeSession session(rt);
  ChannelEnd end;
  auto slot = channel::make_new_channel(session.open(5, end));
  auto transport = SshTransport::make(test::run(rt, [slot]() { return open_ssh_channel(*slot); }));
  EXPECT_TRUE(session.idle());
  transport.reset();
  const auto close = session.next_channel_command();
  EXPECT_EQ(close.message, kv::ssh::kMsgChannelClose);
  EXPECT_EQ(close.id, 5u);
}

}  // namespace
}  // namespace kelvane::transport
