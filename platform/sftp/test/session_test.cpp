#include "sftp/session.hpp"

#include <gtest/gtest.h>

#include "sftp/test/support/harness.hpp"

namespace kv::sftp::test {
namespace {

using SessionTest = SftpTest;

TEST_F(SessionTest, StartSendsInitAloneWithoutTheLimitsExtension) {
  server->extensions = {{"posix-rename@openssh.com", "1"}, {"limits@openssh.com", "2"}, {"fsync@openssh.com", "2"}};
  auto session = start();
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].packet, (std::vector<std::uint8_t>{0, 0, 0, 5, 1, 0, 0, 0, 3}));
  EXPECT_EQ(session.raw()->packet_limit, 262144u);
  EXPECT_FALSE(session.raw()->limits.max_packet_length);
  EXPECT_FALSE(session.raw()->fsync);
}

TEST_F(SessionTest, StartQueriesTheServerLimits) {
  struct Case {
    std::vector<std::uint64_t> values;
    std::uint32_t packet_limit;
    Limits limits;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 262144, {}},
      {{65536, 1000, 2000, 3}, 65536, {65536, 1000, 2000, 3}},
      {{1048576, 0, 0, 0}, 262144, {1048576, {}, {}, {}}},
      // The maximum packet length counts as a 32-bit number for the packet size limit.
      {{(1ULL << 32) + 100, 0, 0, 0}, 100, {(1ULL << 32) + 100, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    server = std::make_shared<ScriptedServer>();
    server->extensions = {{"limits@openssh.com", "1"}, {"fsync@openssh.com", "1"}};
    server->limits_reply = u64s({c.values[0], c.values[1], c.values[2], c.values[3]});
    server->limits_reply->push_back(0xEE);  // ignored
    auto session = start();
    const auto& raw = *session.raw();
    EXPECT_EQ(raw.packet_limit, c.packet_limit);
    EXPECT_EQ(raw.limits.max_packet_length, c.limits.max_packet_length);
    EXPECT_EQ(raw.limits.max_read_length, c.limits.max_read_length);
    EXPECT_EQ(raw.limits.max_write_length, c.limits.max_write_length);
    EXPECT_EQ(raw.limits.max_open_handles, c.limits.max_open_handles);
    EXPECT_TRUE(raw.fsync);
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].packet, encode_extended(1, "limits@openssh.com"));
  }
}

TEST_F(SessionTest, StartFailures) {
  struct Case {
    const char* what;
    std::function<ScriptedServer::Answer(const Request&)> answer;
    std::string rendering;
  };
  const Case cases[] = {
      {"INIT answered by STATUS", [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kInit) return std::nullopt;
         return std::vector<Packet>{status(0, StatusCode::Ok)};
       },
       "UnexpectedPacket"},
      {"limits refused", [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         return std::vector<Packet>{status(r.id, StatusCode::OpUnsupported, "no", "en")};
       },
       "Status(Status { id: 1, status_code: OpUnsupported, error_message: \"no\", language_tag: \"en\" })"},
      {"limits answered by OK", [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         return std::vector<Packet>{status(r.id, StatusCode::Ok)};
       },
       "UnexpectedPacket"},
      {"limits answered by HANDLE", [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         return std::vector<Packet>{handle_reply(r.id, "h")};
       },
       "UnexpectedPacket"},
      {"limits reply too short", [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         std::vector<std::uint8_t> data = u64s({1, 2});
         data.resize(data.size() + 4);
         return std::vector<Packet>{extended_reply(r.id, data)};
       },
       "UnexpectedBehavior(\"Bad message: only 4 bytes remaining, but 8 requested\")"},
  };
  for (const auto& c : cases) {
    server = std::make_shared<ScriptedServer>();
    server->extensions = {{"limits@openssh.com", "1"}};
    auto answer = c.answer;
    server->hook = [answer](ScriptedServer&, const Request& r) { return answer(r); };
    EXPECT_EQ(start_failure(), c.rendering) << c.what;
  }
}

TEST_F(SessionTest, StartFailsWhenTheStreamEndsBeforeTheVersion) {
  auto pipe = memory_pipe();
  pipe.server.reset();  // the server side goes away at once
  auto client = std::move(pipe.client);
  try {
    run([&]() -> asio::awaitable<SftpSession> { co_return co_await SftpSession::start(std::move(client)); });
    ADD_FAILURE() << "started";
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), "UnexpectedBehavior(\"sender dropped\")");
  }
}

TEST_F(SessionTest, PathOperationsSendTheirPacketsAndApplyTheReplyRules) {
  server->files["/d"] = {true, {}, 040755};
  server->files["/f"] = {false, std::vector<std::uint8_t>(1234), 0100644};
  auto session = start();

  auto attrs = run([&] { return session.stat("/f"); });
  EXPECT_EQ(attrs.size, 1234u);
  EXPECT_EQ(attrs.permissions, 0100644u);
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.stat("/missing"); }),
            "Status(Status { id: 2, status_code: NoSuchFile, error_message: \"No such file\", language_tag: \"\" })");

  run([&] { return session.create_dir("/d/new"); });
  EXPECT_EQ(server->requests().back().packet,
            (std::vector<std::uint8_t>{0, 0, 0, 19, 14, 0, 0, 0, 3, 0, 0, 0, 6, '/', 'd', '/', 'n', 'e', 'w', 0, 0, 0, 0}));
  run([&] { return session.remove_dir("/d/new"); });
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.remove_file("/nope"); }),
            "Status(Status { id: 5, status_code: NoSuchFile, error_message: \"No such file\", language_tag: \"\" })");
  run([&] { return session.rename("/a", "/b"); });
  EXPECT_EQ(server->requests().back().packet, encode_rename(6, "/a", "/b"));

  // chmod: STAT, then SETSTAT with everything the STAT gave and the new permissions.
  run([&] { return session.chmod("/f", 0644); });
  auto setstat = server->requests().back();
  ASSERT_EQ(setstat.type, fxp::kSetstat);
  auto f = setstat.fields();
  EXPECT_EQ(f.text(), "/f");
  EXPECT_EQ(f.u32(), 0xfu);
  EXPECT_EQ(f.u64(), 1234u);
  EXPECT_EQ(f.u32(), 1000u);
  EXPECT_EQ(f.u32(), 1000u);
  EXPECT_EQ(f.u32(), 0644u);
  EXPECT_EQ(f.u32(), 1700000000u);
  EXPECT_EQ(f.u32(), 1700000001u);
  // A failing STAT sends no SETSTAT.
  const auto before = server->requests().size();
  EXPECT_NE(failure([&]() -> asio::awaitable<void> { co_await session.chmod("/missing", 0600); }), "ok");
  EXPECT_EQ(server->requests().size(), before + 1);
}

TEST_F(SessionTest, ReplyRulesAAndB) {
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    switch (r.type) {
      case fxp::kStat: return std::vector<Packet>{status(r.id, StatusCode::Ok, "fine")};  // rule A: still a failure
      case fxp::kRmdir: return std::vector<Packet>{handle_reply(r.id, "h")};
      case fxp::kReadlink: {
        auto path = r.fields().text();
        if (path == "/empty") return std::vector<Packet>{name_reply(r.id, {})};
        return std::vector<Packet>{name_reply(r.id, {{"target \xff", {}}, {"second", {}}})};
      }
      case fxp::kRemove: return std::vector<Packet>{status(r.id, StatusCode::PermissionDenied, "Permission denied")};
      default: return std::nullopt;
    }
  };
  auto session = start();
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.stat("/f"); }),
            "Status(Status { id: 1, status_code: Ok, error_message: \"fine\", language_tag: \"\" })");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.remove_dir("/d"); }), "UnexpectedPacket");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.remove_file("/f"); }),
            "Status(Status { id: 3, status_code: PermissionDenied, error_message: \"Permission denied\", language_tag: \"\" })");
  EXPECT_EQ(run([&] { return session.readlink("/l"); }), "target \xff");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.readlink("/empty"); }),
            "UnexpectedBehavior(\"no file\")");
}

}  // namespace
}  // namespace kv::sftp::test
