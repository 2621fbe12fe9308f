/*
 * Exercises SftpSession startup, the limits and fsync extensions, path operations and reply checks
 * against the scripted server, then sweeps an injected stream fault across every step of a whole
 * session. Each fixture test starts a session over a fresh memory pipe, runs client calls to
 * completion on the runtime, and then inspects the server's recorded requests or the rendered
 * error. Request ids are sequential with INIT carrying 0, so each expected rendering names the id
 * of the request that failed. The fault sweep drives its own single-threaded io_context so that it
 * can check that the session and the server both drain.
 */
#include "sftp/session.hpp"

#include <gtest/gtest.h>

#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "sftp/test/support/harness.hpp"
#include "stream/test/support/faulty_stream.hpp"

namespace kv::sftp::test {
namespace {

using SessionTest = SftpTest;

TEST_F(SessionTest, StartSendsInitAloneWithoutTheLimitsExtension) {
  server->extensions = {{"posix-rename@openssh.com", "1"}, {"limits@openssh.com", "2"}, {"fsync@openssh.com", "2"}};
  auto session = start();
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The length is 5 (a type byte and a u32 version), the type is 1 for INIT, and the version is 3.
  // Nothing follows, because the limits extension is only queried when its data is "1", and here
  // it is "2".
  EXPECT_EQ(requests[0].packet, (std::vector<std::uint8_t>{0, 0, 0, 5, 1, 0, 0, 0, 3}));
  // With no limits queried, the packet limit keeps 262144. fsync stays off because its extension
  // data is also "2".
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
  // A zero value leaves that limit unset and the packet limit at 262144. 65536 lowers the packet
  // limit, 1048576 does not raise it above 262144, and 2^32 + 100 is cut to its low 32 bits,
  // giving 100.
  const Case cases[] = {
      {{0, 0, 0, 0}, 262144, {}},
      {{65536, 1000, 2000, 3}, 65536, {65536, 1000, 2000, 3}},
      {{1048576, 0, 0, 0}, 262144, {1048576, {}, {}, {}}},
      // The maximum packet length counts as a 32-bit number for the packet size limit.
      {{(1ULL << 32) + 100, 0, 0, 0}, 100, {(1ULL << 32) + 100, {}, {}, {}}},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps requests, extensions and replies from leaking between
    // cases.
    server = std::make_shared<ScriptedServer>();
    server->extensions = {{"limits@openssh.com", "1"}, {"fsync@openssh.com", "1"}};
    server->limits_reply = u64s({c.values[0], c.values[1], c.values[2], c.values[3]});
    // A trailing byte after the four u64 values must not make the reply fail.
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
    // The limits query is the second request and takes id 1.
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
      {"INIT answered by STATUS",
       [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kInit) return std::nullopt;
         // A STATUS packet in place of VERSION is rejected as an unexpected packet.
         return std::vector<Packet>{status(0, StatusCode::Ok)};
       },
       "UnexpectedPacket"},
      {"limits refused",
       [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         return std::vector<Packet>{status(r.id, StatusCode::OpUnsupported, "no", "en")};
       },
       "Status(Status { id: 1, status_code: OpUnsupported, error_message: \"no\", language_tag: \"en\" })"},
      {"limits answered by OK",
       [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         // An OK status is not accepted as the limits answer; only an EXTENDED_REPLY is.
         return std::vector<Packet>{status(r.id, StatusCode::Ok)};
       },
       "UnexpectedPacket"},
      {"limits answered by HANDLE",
       [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         return std::vector<Packet>{handle_reply(r.id, "h")};
       },
       "UnexpectedPacket"},
      {"limits reply too short",
       [](const Request& r) -> ScriptedServer::Answer {
         if (r.type != fxp::kExtended) return std::nullopt;
         // Two u64 values take 16 bytes, and 4 zero bytes are appended. The third u64 read finds 4
         // bytes where it needs 8, which produces the rendered message.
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
  auto pipe = stream::test::memory_pipe();
  // Dropping the server end before any reply makes start fail rather than wait forever.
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

  // STAT takes id 1. Size and mode come from the /f node, and uid, gid and times come from the
  // server's fixed attrs_of values.
  auto attrs = run([&] { return session.stat("/f"); });
  EXPECT_EQ(attrs.size, 1234u);
  EXPECT_EQ(attrs.permissions, 0100644u);
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.stat("/missing"); }),
            "Status(Status { id: 2, status_code: NoSuchFile, error_message: \"No such file\", language_tag: \"\" })");

  run([&] { return session.create_dir("/d/new"); });
  // MKDIR with id 3. The length of 19 covers the type, the id, the 4-byte string length, the 6
  // bytes of /d/new and an empty attribute flag word.
  EXPECT_EQ(server->requests().back().packet, (std::vector<std::uint8_t>{0, 0,   0,   19,  14,  0,   0,   0, 3, 0, 0, 0,
                                                                         6, '/', 'd', '/', 'n', 'e', 'w', 0, 0, 0, 0}));
  run([&] { return session.remove_dir("/d/new"); });
  // RMDIR took id 4, so the failing REMOVE is id 5.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.remove_file("/nope"); }),
            "Status(Status { id: 5, status_code: NoSuchFile, error_message: \"No such file\", language_tag: \"\" })");
  run([&] { return session.rename("/a", "/b"); });
  // RENAME takes id 6. The scripted server answers any type it does not handle with OK.
  EXPECT_EQ(server->requests().back().packet, encode_rename(6, "/a", "/b"));

  // chmod: STAT, then SETSTAT with everything the STAT gave and the new permissions.
  run([&] { return session.chmod("/f", 0644); });
  // The last request is the SETSTAT that follows a STAT of /f, which was answered from the node.
  auto setstat = server->requests().back();
  ASSERT_EQ(setstat.type, fxp::kSetstat);
  auto f = setstat.fields();
  EXPECT_EQ(f.text(), "/f");
  // The flag word 0xf marks all four attribute groups that follow as present.
  EXPECT_EQ(f.u32(), 0xfu);
  EXPECT_EQ(f.u64(), 1234u);
  EXPECT_EQ(f.u32(), 1000u);
  EXPECT_EQ(f.u32(), 1000u);
  // The permissions are replaced whole: 0644 is sent, not the file's 0100644.
  EXPECT_EQ(f.u32(), 0644u);
  EXPECT_EQ(f.u32(), 1700000000u);
  EXPECT_EQ(f.u32(), 1700000001u);
  // A failing STAT sends no SETSTAT.
  const auto before = server->requests().size();
  EXPECT_NE(failure([&]() -> asio::awaitable<void> { co_await session.chmod("/missing", 0600); }), "ok");
  // Only the STAT was sent.
  EXPECT_EQ(server->requests().size(), before + 1);
}

TEST_F(SessionTest, ReplyRulesAAndB) {
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    switch (r.type) {
      case fxp::kStat: return std::vector<Packet>{status(r.id, StatusCode::Ok, "fine")};  // rule A: still a failure
      // RMDIR answered with a HANDLE instead of a STATUS is rejected as an unexpected packet.
      case fxp::kRmdir: return std::vector<Packet>{handle_reply(r.id, "h")};
      case fxp::kReadlink: {
        auto path = r.fields().text();
        // A NAME reply with zero entries for /empty.
        if (path == "/empty") return std::vector<Packet>{name_reply(r.id, {})};
        return std::vector<Packet>{name_reply(r.id, {{"target \xff", {}}, {"second", {}}})};
      }
      case fxp::kRemove: return std::vector<Packet>{status(r.id, StatusCode::PermissionDenied, "Permission denied")};
      default: return std::nullopt;
    }
  };
  auto session = start();
  // The ids run INIT 0, STAT 1, RMDIR 2, REMOVE 3.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.stat("/f"); }),
            "Status(Status { id: 1, status_code: Ok, error_message: \"fine\", language_tag: \"\" })");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.remove_dir("/d"); }), "UnexpectedPacket");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.remove_file("/f"); }),
            "Status(Status { id: 3, status_code: PermissionDenied, error_message: \"Permission denied\", language_tag: "
            "\"\" })");
  // readlink returns the first name of the NAME reply byte for byte, even though it is not valid
  // UTF-8, and ignores the second name.
  EXPECT_EQ(run([&] { return session.readlink("/l"); }), "target \xff");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.readlink("/empty"); }),
            "UnexpectedBehavior(\"no file\")");
}

// ---- a stream failure injected at each step of a whole session ----

using stream::test::FaultKind;
using stream::test::FaultOp;
using stream::test::FaultRecord;
using stream::test::FaultyStream;

// The caller's side: start, write a file, read it back, end the session. `outcome` is
// "completed", or the rendering of what a step threw.
asio::awaitable<void> write_and_read_back(std::unique_ptr<stream::ByteStream> stream, const FaultRecord& record,
                                          std::string& outcome, bool& fired_before_close) {
  // The 40000 bytes follow i*7 cut to 8 bits, so a misplaced or repeated chunk would change the
  // comparison.
  std::vector<std::uint8_t> content(40000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  try {
    SftpSession session = co_await SftpSession::start(std::move(stream));
    {
      // The inner scope ends this handle's life before /f is opened again for reading.
      File file = co_await session.open("/f", 0x02 | 0x08 | 0x10);  // write, create, truncate
      co_await file.write_all(content);
      co_await file.shutdown();
    }
    File file = co_await session.open("/f", 0x01);
    std::vector<std::uint8_t> back;
    for (;;) {
      // Reads until an empty chunk. The server caps each DATA at 16384 bytes, so the 40000 bytes
      // take several reads.
      auto chunk = co_await file.read(1 << 20);
      if (chunk.empty()) break;
      back.insert(back.end(), chunk.begin(), chunk.end());
    }
    co_await file.shutdown();
    if (back != content) throw std::runtime_error("read back other bytes");
    // Captured before close, so a fault that fires only during close can be told apart from an
    // earlier one.
    fired_before_close = record.count.fired();
    session.close();
    outcome = "completed";
  } catch (const Error& e) {
    outcome = e.debug();
  } catch (const FileError& e) {
    outcome = e.debug();
  } catch (const std::exception& e) {
    outcome = std::string("other: ") + e.what();
  }
}

TEST(SessionFaults, AStreamFailureAtAnyStepReachesTheCallerAndEndsEverything) {
  // Whatever broke the stream, requests that wait, and those made after, fail as
  // requests of an ended session (a file's as its FileError).
  const std::vector<std::string> failures = {
      "UnexpectedBehavior(\"sender dropped\")",
      "UnexpectedBehavior(\"session closed\")",
      "Custom { kind: Other, error: UnexpectedBehavior(\"sender dropped\") }",
      "Custom { kind: Other, error: UnexpectedBehavior(\"session closed\") }",
  };
  // Every combination of stream operation and fault kind is tried at each position n until the
  // fault no longer fires.
  for (const FaultOp op : {FaultOp::Read, FaultOp::Write, FaultOp::Shutdown}) {
    for (const FaultKind kind : {FaultKind::Error, FaultKind::End}) {
      // n picks which call of the chosen operation faults. The loop only exits through the break
      // below, once n is past the session's last call of that operation.
      for (std::size_t n = 0;; ++n) {
        SCOPED_TRACE((op == FaultOp::Read    ? "read "
                      : op == FaultOp::Write ? "write "
                                             : "shutdown ") +
                     std::to_string(n) + (kind == FaultKind::Error ? " fails" : " ends the stream"));
        asio::io_context io(1);
        auto server = std::make_shared<ScriptedServer>();
        // Small DATA replies make the read-back take several round trips, which adds more steps to
        // fault.
        server->max_read_reply = 16384;
        auto pipe = stream::test::memory_pipe();
        server->start(io.get_executor(), std::move(pipe.server));
        // Shared, so the faulty stream and this check both see whether the fault fired and whether
        // the stream was released.
        auto record = std::make_shared<FaultRecord>(n);
        std::string outcome;
        bool fired_before_close = false;
        asio::co_spawn(io,
                       write_and_read_back(std::make_unique<FaultyStream>(std::move(pipe.client), op, kind, record),
                                           *record, outcome, fired_before_close),
                       asio::detached);
        // A bounded run: a hung session leaves work queued, and io never stops.
        io.run_for(std::chrono::seconds(20));
        // Drained: nothing hangs, the session's tasks and the server's have ended.
        ASSERT_TRUE(io.stopped()) << "the session hung";
        // The faulty stream was destroyed, so the session let go of its stream.
        EXPECT_TRUE(record->released);
        EXPECT_TRUE(server->ended());
        // If the fault never fired, n is past the last call and the session must complete. A read
        // or write sweep only gets here at n of 4 or more, a shutdown sweep at 1 or more.
        if (!record->count.fired()) {
          EXPECT_EQ(outcome, "completed");
          EXPECT_GE(n, op == FaultOp::Shutdown ? 1u : 4u);
          break;
        }
        if (outcome == "completed") {
          // Only what follows the last reply may fail unseen.
          EXPECT_FALSE(fired_before_close);
          continue;
        }
        // Any other outcome must be one of the ended-session failures, in either its plain or its
        // FileError rendering.
        EXPECT_NE(std::find(failures.begin(), failures.end(), outcome), failures.end()) << outcome;
      }
    }
  }
}

}  // namespace
}  // namespace kv::sftp::test
