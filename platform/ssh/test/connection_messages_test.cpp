/*
 * Feeds parse_connection_message hand-built server messages and checks the parsed fields of a
 * forwarded-tcpip open, an exit-signal request, an open failure, and a request success with data.
 * Truncated and unknown messages must fail with fixed error renderings. channel_open and
 * forward_data are then read back field by field with wire::Reader to pin their layout.
 */
#include "ssh/connection_messages.hpp"

#include <gtest/gtest.h>

#include "ssh/error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

TEST(Connection, ServerMessagesAreParsed) {
  wire::Writer open(kMsgChannelOpen);
  // After the sender, window and maximum packet come the connected address and port, then the
  // originator address and port.
  open.string("forwarded-tcpip").u32(7).u32(1000).u32(500).string("127.0.0.1").u32(8022).string("10.0.0.1").u32(5555);
  auto m = parse_connection_message(open.bytes());
  auto* o = std::get_if<conn::ChannelOpen>(&m);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->sender, 7u);
  EXPECT_EQ(o->connected_address, "127.0.0.1");
  EXPECT_EQ(o->connected_port, 8022u);
  EXPECT_EQ(o->originator_address, "10.0.0.1");
  EXPECT_EQ(o->originator_port, 5555u);

  wire::Writer exit_signal(kMsgChannelRequest);
  // Fields after want_reply: signal name, core-dumped flag, error message, language.
  exit_signal.u32(3).string("exit-signal").boolean(false).string("TERM").boolean(true).string("bye").string("");
  m = parse_connection_message(exit_signal.bytes());
  auto* r = std::get_if<conn::ChannelRequest>(&m);
  ASSERT_NE(r, nullptr);
  ASSERT_TRUE(r->message.has_value());
  auto* sig = std::get_if<msg::ExitSignal>(&*r->message);
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->signal_name, "TERM");
  EXPECT_TRUE(sig->core_dumped);

  wire::Writer failure(kMsgChannelOpenFailure);
  failure.u32(1).u32(9).string("why").string("");
  m = parse_connection_message(failure.bytes());
  // Code 9 has no name of its own, so the rendering falls back to Other with the code and the
  // description.
  EXPECT_EQ(
      Error::channel_open_failure(std::get<conn::OpenFailure>(m).reason, std::get<conn::OpenFailure>(m).description)
          .debug(),
      "ChannelOpenFailure(Other { code: 9, reason: \"why\" })");

  wire::Writer success(kMsgRequestSuccess);
  success.u32(40000);
  m = parse_connection_message(success.bytes());
  // The u32 after the message number is kept as 4 raw bytes.
  EXPECT_EQ(std::get<conn::RequestSuccess>(m).data.size(), 4u);
}

TEST(Connection, ShortOrUnknownMessagesAreRefused) {
  wire::Writer data(kMsgChannelData);
  data.u32(1).string("hello");
  const auto& bytes = data.bytes();
  // Every prefix from 1 byte up to one byte short must fail, and each renders with the number in
  // its first byte.
  for (std::size_t n = 1; n < bytes.size(); ++n) {
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      parse_connection_message(cut);
      ADD_FAILURE() << n;
    } catch (const Error& e) {
      EXPECT_EQ(e.debug(), "MalformedMessage(94)");
    }
  }
  try {
    // A lone byte that is not a connection message number is refused as unexpected.
    parse_connection_message(std::vector<std::uint8_t>{101});
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), "UnexpectedMessage(101)");
  }
}

TEST(Connection, OurMessagesOnTheWire) {
  // The type-specific bytes from direct_tcpip_data follow the fixed open fields directly.
  const auto open = channel_open("direct-tcpip", 3, 2097152, 32768, direct_tcpip_data("h", 22, "o", 7));
  wire::Reader r(open);
  EXPECT_EQ(r.u8(), kMsgChannelOpen);
  EXPECT_EQ(r.string(), "direct-tcpip");
  EXPECT_EQ(r.u32(), 3u);
  EXPECT_EQ(r.u32(), 2097152u);
  EXPECT_EQ(r.u32(), 32768u);
  EXPECT_EQ(r.string(), "h");
  EXPECT_EQ(r.u32(), 22u);
  EXPECT_EQ(r.string(), "o");
  EXPECT_EQ(r.u32(), 7u);
  // No trailing bytes remain after the last field.
  EXPECT_TRUE(r.empty());
  // A port above 65535 goes out as it is.
  const auto forward = forward_data("", 70000);
  wire::Reader f(forward);
  EXPECT_EQ(f.string(), "");
  EXPECT_EQ(f.u32(), 70000u);
}

}  // namespace
}  // namespace kv::ssh
