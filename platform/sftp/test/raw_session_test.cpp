/*
 * Exercises `RawSession` against a scripted server, or a bare memory pipe, through the test
 * harness. Each server hook returns `std::nullopt` to leave a request to the default handling, an
 * empty vector to leave it unanswered, or a list of packets to send back in order. The tests cover
 * matching replies to requests by id, closing from either side, releasing the last holder, the
 * server's packet-length limit, malformed replies and timeouts. Requests are sent on the session's
 * own executor, reached through `run_at` or `stat_request`.
 */
#include "sftp/raw_session.hpp"

#include <gtest/gtest.h>

#include "runtime/on_executor.hpp"
#include "sftp/test/support/harness.hpp"
#include "wire/endian.hpp"

namespace kv::sftp::test {
namespace {

using RawSessionTest = SftpTest;

// Runs where the session lives, whoever calls it.
asio::awaitable<Reply> stat_request(RawSession& raw, std::string path) {
  // `next_id` and `request` run on the session's executor, so a call from elsewhere hops there and
  // reruns itself.
  if (!raw.here()) co_return co_await rt::on_executor(raw.executor(), stat_request(raw, std::move(path)));
  // One id serves both as the key the reply is matched by and as the id written into the packet.
  const auto id = raw.next_id();
  co_return co_await raw.request(id, encode_path(fxp::kStat, id, path));
}

TEST_F(RawSessionTest, RepliesFindTheirRequestsByIdInAnyOrder) {
  // The first STAT is answered only after the second, and an answer to an id nobody
  // waits for comes in between.
  server->hook = [](ScriptedServer& s, const Request& r) -> ScriptedServer::Answer {
    // Other request types get the default answer, so the session's own setup still completes.
    if (r.type != fxp::kStat) return std::nullopt;
    // The first STAT gets nothing back yet; its reply arrives only in the batch sent for the
    // second.
    if (r.id == 1) return std::vector<Packet>{};
    return std::vector<Packet>{status(999, StatusCode::Ok), status(r.id, StatusCode::Failure, "second"),
                               status(1, StatusCode::Failure, "first")};
  };
  auto session = start();
  auto raw = session.raw();
  // Runs on the session's executor, where `send`, `next_id` and `wait` are called.
  auto [first, second] = run_at(raw->executor(), [&]() -> asio::awaitable<std::pair<Reply, Reply>> {
    // The packet is encoded with the literal id 1 on the assumption that the first `next_id`
    // returns 1, which the id checks below confirm.
    auto p1 = raw->send(raw->next_id(), encode_path(fxp::kStat, 1, "/a"));
    const auto id2 = raw->next_id();
    auto p2 = raw->send(id2, encode_path(fxp::kStat, id2, "/b"));
    // Waits on the second request first, which shows that a reply reaches its request by id
    // whatever the waiting order; the reply for id 999 matches no one and is not delivered.
    auto r2 = co_await raw->wait(std::move(p2));
    auto r1 = co_await raw->wait(std::move(p1));
    co_return std::pair{std::move(r1), std::move(r2)};
  });
  EXPECT_EQ(std::get<Status>(first.body).error_message, "first");
  EXPECT_EQ(std::get<Status>(second.body).error_message, "second");
  const auto ids = server->requests_of(fxp::kStat);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].id, 1u);  // no limits query here: the counter starts at 1
  EXPECT_EQ(ids[1].id, 2u);
}

TEST_F(RawSessionTest, CloseEndsTheSendingSideThenEverythingFails) {
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kStat) return std::vector<Packet>{};  // never answered
    return std::nullopt;
  };
  auto session = start();
  auto raw = session.raw();
  // A request waiting when close() takes effect fails with "sender dropped".
  auto waiting = asio::co_spawn(rt.executor(), stat_request(*raw, "/slow"), asio::use_future);
  // Waits until the server holds the STAT, so the request is in flight when `close()` runs.
  ASSERT_TRUE(eventually([&] { return server->requests_of(fxp::kStat).size() == 1; }));
  raw->close();
  try {
    waiting.get();
    ADD_FAILURE() << "resolved";
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), "UnexpectedBehavior(\"sender dropped\")");
  }
  EXPECT_TRUE(eventually([&] { return raw->is_closed(); }));
  EXPECT_TRUE(record->client_shut_down);
  EXPECT_TRUE(eventually([&] { return record->client_released.load(); }));
  // Counts what the server has received, to show later that neither a request after the close nor
  // a second close sends anything.
  const auto sent = server->requests().size();
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/x"); }),
            "UnexpectedBehavior(\"session closed\")");
  EXPECT_NO_THROW(raw->close());  // a second close does nothing
  EXPECT_EQ(server->requests().size(), sent);
}

TEST_F(RawSessionTest, TheServerEndingTheStreamFailsWaitingRequests) {
  // No server behind the pipe: the request waits until the server end shuts down.
  auto pipe = stream::test::memory_pipe();
  record = pipe.record;
  // Held in a `shared_ptr` so the coroutine below can use the server end.
  auto server_end = std::shared_ptr<stream::test::MemoryStream>(std::move(pipe.server));
  auto client = std::move(pipe.client);
  auto raw = RawSession::start(rt.executor(), std::move(client));
  auto waiting = asio::co_spawn(rt.executor(), stat_request(*raw, "/x"), asio::use_future);
  // The request is on its way (so it waits for its reply) before the server end goes.
  run([&]() -> asio::awaitable<void> {
    std::vector<std::uint8_t> some(1);
    // Reading one byte shows the request has left the client before the server end shuts down.
    co_await server_end->read_some(some);
    co_await server_end->shutdown();
  });
  try {
    waiting.get();
    ADD_FAILURE() << "resolved";
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), "UnexpectedBehavior(\"sender dropped\")");
  }
  // The writer stopped with the reader: new requests find the session closed.
  EXPECT_TRUE(eventually([&] { return raw->is_closed(); }));
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/y"); }),
            "UnexpectedBehavior(\"session closed\")");
  EXPECT_TRUE(eventually([&] { return record->client_released.load(); }));
}

TEST_F(RawSessionTest, ReleasingTheLastHolderEndsTheSession) {
  // A `unique_ptr` lets the test drop the only holder at a chosen point.
  auto session = std::make_unique<SftpSession>(start());
  session.reset();
  EXPECT_TRUE(eventually([&] { return record->client_shut_down && record->client_released; }));
  EXPECT_TRUE(eventually([&] { return server->ended(); }));
}

TEST_F(RawSessionTest, PacketsOverTheServerLimitAreNotSent) {
  auto session = start();
  auto raw = session.raw();
  // Lowered straight on the session so that a short path goes over it.
  raw->limits.max_packet_length = 20;
  // 4 + 1 + 4 + 4 + 7 = 20 bytes passes; one more byte does not.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/123456"); }), "ok");
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/1234567"); }),
            "Limited(\"packet exceeds server limit\")");
  // Only the request within the limit reached the server.
  EXPECT_EQ(server->requests_of(fxp::kStat).size(), 1u);
}

// Raw bytes as one packet: the length, then `payload`.
Packet raw_packet(const std::vector<std::uint8_t>& payload) {
  // The length field counts the payload only, not its own four bytes.
  Packet p(4 + payload.size());
  wire::store_u32(p.data(), static_cast<std::uint32_t>(payload.size()));
  std::copy(payload.begin(), payload.end(), p.begin() + 4);
  return p;
}

TEST_F(RawSessionTest, AnUndecodableReplyFailsItsOwnRequestAtOnceAndTheSessionGoesOn) {
  // Both STATs are in flight when the first is answered with a type nobody knows; an
  // undecodable reply to an id nobody waits for, and a stray VERSION, change nothing.
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kStat) return std::nullopt;
    // The first STAT stays unanswered until the second one's batch arrives.
    if (r.id == 1) return std::vector<Packet>{};
    if (r.id == 2) {
      // In order: an unknown type for id 1, an unknown type for id 99, a stray VERSION, then the
      // real answer to id 2.
      return std::vector<Packet>{raw_packet({150, 0, 0, 0, 1}), raw_packet({150, 0, 0, 0, 99}), raw_packet({2, 0}),
                                 status(2, StatusCode::Failure, "second")};
    }
    return std::vector<Packet>{status(r.id, StatusCode::Failure, "third")};
  };
  auto session = start();
  auto raw = session.raw();
  const auto started = std::chrono::steady_clock::now();
  auto [first, second] = run_at(raw->executor(), [&]() -> asio::awaitable<std::pair<std::string, Reply>> {
    auto p1 = raw->send(raw->next_id(), encode_path(fxp::kStat, 1, "/a"));
    const auto id2 = raw->next_id();
    auto p2 = raw->send(id2, encode_path(fxp::kStat, id2, "/b"));
    std::string failure = "resolved";
    try {
      co_await raw->wait(std::move(p1));
    } catch (const Error& e) {
      failure = e.debug();
    }
    Reply reply = co_await raw->wait(std::move(p2));
    co_return std::pair{failure, std::move(reply)};
  });
  EXPECT_EQ(first, "UnexpectedBehavior(\"Bad message: unknown reply type 150\")");
  // The bad reply fails request 1 right away, rather than leaving it to wait for a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(std::get<Status>(second.body).error_message, "second");
  // A fresh request after the bad replies still gets its answer, so the session stayed open.
  auto third = run([&]() { return stat_request(*raw, "/c"); });
  EXPECT_EQ(std::get<Status>(third.body).error_message, "third");
}

TEST_F(RawSessionTest, AReplyTooShortForAnIdEndsTheSession) {
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kStat) return std::nullopt;
    if (r.id == 1) return std::vector<Packet>{};
    // Three bytes after the length hold the type and only part of an id, so the reply cannot be
    // matched and the whole session ends.
    return std::vector<Packet>{raw_packet({101, 0, 0})};
  };
  auto session = start();
  auto raw = session.raw();
  auto waiting = asio::co_spawn(rt.executor(), stat_request(*raw, "/a"), asio::use_future);
  ASSERT_TRUE(eventually([&] { return server->requests_of(fxp::kStat).size() == 1; }));
  const std::string rendering = "UnexpectedBehavior(\"Bad message: a reply of 3 bytes carries no request id\")";
  // Both the request that drew the short reply and the earlier waiting one fail with the same
  // message.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/b"); }), rendering);
  try {
    waiting.get();
    ADD_FAILURE() << "resolved";
  } catch (const Error& e) {
    EXPECT_EQ(e.debug(), rendering);
  }
  // Checked at once, not eventually: the session is already closed by the time its requests have
  // failed.
  EXPECT_TRUE(raw->is_closed());
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/c"); }),
            "UnexpectedBehavior(\"session closed\")");
  EXPECT_TRUE(eventually([&] { return record->client_released.load(); }));
}

// The deadline shortened from ten seconds: the same path without the wait.
TEST_F(RawSessionTest, SilentServerTimesOutAndALateReplyIsDropped) {
  // Shared, so that every copy of the hook sees which id was left unanswered.
  auto unanswered = std::make_shared<std::vector<std::uint32_t>>();
  server->hook = [unanswered](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kStat) return std::nullopt;
    if (unanswered->empty()) {
      unanswered->push_back(r.id);
      return std::vector<Packet>{};
    }
    // The late answer to the first request comes before this one's.
    return std::vector<Packet>{status(unanswered->at(0), StatusCode::Ok), status(r.id, StatusCode::Failure, "next")};
  };
  auto pipe = stream::test::memory_pipe();
  record = pipe.record;
  server->start(rt.executor(), std::move(pipe.server));
  // The third argument sets the reply deadline to 300 ms.
  auto raw = RawSession::start(rt.executor(), std::move(pipe.client), std::chrono::milliseconds(300));
  EXPECT_TRUE(
      std::holds_alternative<Version>(run_at(raw->executor(), [&]() { return raw->init(encode_init(3)); }).body));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await stat_request(*raw, "/slow"); }), "Timeout");
  // 290 rather than 300 ms leaves slack in the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(290));
  // The late Ok for the timed-out id comes first and is dropped; only "next" reaches this request.
  auto next = run([&]() { return stat_request(*raw, "/next"); });
  EXPECT_EQ(std::get<Status>(next.body).error_message, "next");
}

}  // namespace
}  // namespace kv::sftp::test
