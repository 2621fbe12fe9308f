/*
 * Drives File against the harness's scripted server. Each test stocks server files and extensions,
 * starts a session, runs calls through run() or failure(), and inspects the requests the server
 * recorded. A hook overrides the answer for chosen requests: nullopt keeps the default answer, and
 * an empty packet list leaves the request unanswered. Hooks run on the server's task, so any state
 * they keep sits in shared_ptr. Covered here are read-ahead sizing and recovery, write chunking
 * and the 16-write pipeline, late write failures, flush and shutdown, handle counting, error
 * rendering and server limits.
 */
#include "sftp/file.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "sftp/test/support/harness.hpp"

namespace kv::sftp::test {
namespace {

using FileTest = SftpTest;

struct ReadRequest {
  std::uint64_t offset;
  std::uint32_t length;
  bool operator==(const ReadRequest&) const = default;
};

// Skips each READ's handle string, then takes its u64 offset and u32 length. from drops leading
// READs, for example 1 to skip the first READ, which is sent before any size is learned.
std::vector<ReadRequest> reads_of(const ScriptedServer& s, std::size_t from = 0) {
  std::vector<ReadRequest> out;
  auto all = s.requests_of(fxp::kRead);
  for (std::size_t i = from; i < all.size(); ++i) {
    auto f = all[i].fields();
    (void)f.bytes();
    const auto offset = f.u64();
    out.push_back({offset, f.u32()});
  }
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  // The i / 251 term shifts the 7-step byte sequence, so v[i + 256] differs from v[i] and a chunk
  // delivered at a wrong offset fails the comparison.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return v;
}

TEST_F(FileTest, ReadsATinyFileThenEndOfFile) {
  server->files["/ten"] = {false, pattern(10)};
  auto session = start();
  auto file = run([&] { return session.open("/ten", 1); });
  EXPECT_EQ(run([&] { return file.read(1000); }), pattern(10));
  EXPECT_EQ(reads_of(*server), (std::vector<ReadRequest>{{0, 262131}}));

  // The learned size is 10: 16 READs at 10, 20, ... 160; the first answers EOF.
  EXPECT_TRUE(run([&] { return file.read(1000); }).empty());
  // The server may answer the first before it has read the others.
  ASSERT_TRUE(eventually([&] { return reads_of(*server, 1).size() == 16; }));
  auto reads = reads_of(*server, 1);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(reads[i], (ReadRequest{10 * (i + 1), 10})) << i;
  // At end of file nothing more is sent.
  const auto sent = server->requests().size();
  EXPECT_TRUE(run([&] { return file.read(1000); }).empty());
  // Once EOF has been seen, a read returns empty at once and sends no request.
  EXPECT_EQ(server->requests().size(), sent);
  EXPECT_EQ(file.position(), 10u);
}

TEST_F(FileTest, PipelinesReadsOfTheLearnedSizeAndRecoversFromAShortRead) {
  const auto content = pattern(600000);
  server->files["/big"] = {false, content};
  server->max_read_reply = 32768;
  // The READ at 3 * 32768 comes back short.
  server->hook = [](ScriptedServer& s, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kRead) return std::nullopt;
    auto f = r.fields();
    (void)f.bytes();
    // Only the READ at offset 3 * 32768 = 98304 is cut to 1000 bytes; every other READ gets the
    // default answer, capped at 32768 bytes by max_read_reply.
    if (f.u64() != 3 * 32768) return std::nullopt;
    return std::vector<Packet>{data_reply(r.id, std::span(s.files["/big"].content).subspan(3 * 32768, 1000))};
  };
  auto session = start();
  auto file = run([&] { return session.open("/big", 1); });
  std::vector<std::uint8_t> got;
  // Small reads deliver one DATA reply in pieces.
  auto piece = run([&] { return file.read(100); });
  EXPECT_EQ(piece.size(), 100u);
  got.insert(got.end(), piece.begin(), piece.end());
  for (;;) {
    auto chunk = run([&] { return file.read(1 << 20); });
    if (chunk.empty()) break;
    // No chunk exceeds the learned size of 32768, even though each read asks for 1 MiB.
    EXPECT_LE(chunk.size(), 32768u);
    got.insert(got.end(), chunk.begin(), chunk.end());
  }
  // The first READ is answered with 32768 bytes, and that becomes the learned size for the READs
  // after it.
  EXPECT_EQ(got, content);

  auto reads = reads_of(*server);
  ASSERT_GE(reads.size(), 21u);
  EXPECT_EQ(reads[0], (ReadRequest{0, 262131}));
  // Then 16 in flight at the learned size.
  for (std::size_t i = 1; i <= 16; ++i) EXPECT_EQ(reads[i], (ReadRequest{32768 * i, 32768})) << i;
  // Each read() tops the pipeline up; after the short read at 3 * 32768 the READs start
  // right behind its 1000 bytes.
  EXPECT_EQ(reads[17], (ReadRequest{17 * 32768, 32768}));
  EXPECT_EQ(reads[18], (ReadRequest{18 * 32768, 32768}));
  // From reads[19] on, the pipeline restarts at 98304 + 1000 = 99304, and the bytes gathered still
  // match the content exactly.
  EXPECT_EQ(reads[19], (ReadRequest{3 * 32768 + 1000, 32768}));
  EXPECT_EQ(reads[20], (ReadRequest{4 * 32768 + 1000, 32768}));
}

TEST_F(FileTest, WritesInPipelinedChunks) {
  server->files["/w"] = {};
  auto session = start();
  auto file = run([&] { return session.open("/w", 2); });
  const auto content = pattern(100000);
  // Nothing acknowledges the WRITEs while write_all runs: it does not wait for them.
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kWrite) return std::vector<Packet>{};
    return std::nullopt;
  };
  run([&] { return file.write_all(content); });
  ASSERT_TRUE(eventually([&] { return server->requests_of(fxp::kWrite).size() == 4; }));
  const auto writes = server->requests_of(fxp::kWrite);
  // Each chunk holds 32739 bytes: with this four-byte handle, the first WRITE fills 32768 bytes,
  // so 29 go to framing. 100000 = 3 * 32739 + 1783.
  const std::uint64_t offsets[] = {0, 32739, 65478, 98217};
  const std::size_t sizes[] = {32739, 32739, 32739, 1783};
  for (std::size_t i = 0; i < 4; ++i) {
    auto f = writes[i].fields();
    EXPECT_EQ(f.text(), "H000");
    EXPECT_EQ(f.u64(), offsets[i]);
    EXPECT_EQ(f.bytes().size(), sizes[i]);
    EXPECT_LE(writes[i].packet.size(), 32768u);
  }
  EXPECT_EQ(writes[0].packet.size(), 32768u);
  EXPECT_EQ(file.position(), 100000u);

  // An empty write sends nothing.
  run([&] { return file.write_all(std::span<const std::uint8_t>()); });
  // write_all with no bytes leaves the WRITE count at 4.
  EXPECT_EQ(server->requests_of(fxp::kWrite).size(), 4u);
}

TEST_F(FileTest, AWriteFailureSurfacesLaterAndTheFileStaysUsable) {
  server->files["/w"] = {};
  // Hooks run on the server's task, which may outlive the test's locals: state they keep is shared.
  auto writes = std::make_shared<int>(0);
  server->hook = [writes](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    // The post-increment makes the second WRITE, seen while the count is 1, the one that is
    // refused.
    if (r.type == fxp::kWrite && (*writes)++ == 1) {
      return std::vector<Packet>{status(r.id, StatusCode::PermissionDenied, "Permission denied")};
    }
    return std::nullopt;
  };
  auto session = start();
  auto file = run([&] { return session.open("/w", 2); });
  const auto content = pattern(100000);
  run([&] { return file.write_all(content); });
  // The refusal of the second WRITE surfaces at the next flush, with its status message as the
  // FileError's text.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await file.flush(); }),
            "Custom { kind: Other, error: \"Permission denied\" }");
  // The acknowledgements behind the failed one are still there; then flush works.
  run([&] { return file.flush(); });
  run([&] { return file.shutdown(); });
  // shutdown after the recovered flush closes the handle, and the count falls back to 0.
  EXPECT_EQ(session.raw()->open_handles(), 0u);
}

TEST_F(FileTest, ThePipelineWaitsAfterSixteenUnacknowledgedWrites) {
  server->files["/w"] = {};
  auto session = start();
  auto file = run([&] { return session.open("/w", 2); });
  auto held = std::make_shared<std::vector<std::uint32_t>>();
  server->hook = [held](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kWrite) return std::nullopt;
    held->push_back(r.id);
    // The first 16 WRITEs are held unanswered, and their ids are recorded so that the first can be
    // acknowledged later.
    if (held->size() < 17) return std::vector<Packet>{};
    // The 17th WRITE can only come once the first has been acknowledged.
    return std::nullopt;
  };
  // 17 full chunks of 32739 bytes, one more than the pipeline holds.
  const auto content = pattern(17 * 32739);
  auto writing = asio::co_spawn(rt.executor(), file.write_all(content), asio::use_future);
  ASSERT_TRUE(eventually([&] { return server->requests_of(fxp::kWrite).size() == 16; }));
  // The pause gives a 17th WRITE time to appear if the pipeline did not stop; the unchanged count
  // and the unfinished future show that it stopped at 16.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(server->requests_of(fxp::kWrite).size(), 16u);
  EXPECT_EQ(writing.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // Acknowledge the first: the 17th goes out and write_all finishes.
  server->send_later(status(held->at(0), StatusCode::Ok));
  run([&]() -> asio::awaitable<void> {
    // Any request makes the server send what it holds.
    co_await session.stat("/w");
  });
  // get() rethrows any failure of write_all, so a failed write_all fails the test here.
  writing.get();
  EXPECT_TRUE(eventually([&] { return server->requests_of(fxp::kWrite).size() == 17; }));
}

TEST_F(FileTest, ReadingAfterWritingContinuesAtThePosition) {
  server->files["/rw"] = {false, pattern(100)};
  auto session = start();
  auto file = run([&] { return session.open("/rw", 3); });
  EXPECT_EQ(run([&] { return file.read(10); }).size(), 10u);
  const std::vector<std::uint8_t> patch{1, 2, 3};
  run([&] { return file.write_all(patch); });  // patch outlives the call
  // 10 bytes read plus 3 written put the position at 13.
  EXPECT_EQ(file.position(), 13u);
  auto rest = run([&] { return file.read(1000); });
  // The read-ahead restarts at the position: 16 READs of the learned 100 bytes from 13.
  ASSERT_TRUE(eventually([&] { return reads_of(*server, 1).size() == 16; }));
  // The learned size of 100 comes from the first READ, which returned the whole file; the new
  // read-ahead starts at the position, 13.
  EXPECT_EQ(reads_of(*server, 1)[0], (ReadRequest{13, 100}));
  ASSERT_EQ(rest.size(), 87u);
  EXPECT_EQ(rest.bytes()[0], pattern(100)[13]);
}

TEST_F(FileTest, FlushAndShutdown) {
  server->files["/f"] = {};
  // Data "1" turns fsync on for the session, so flush sends the fsync request.
  server->extensions = {{"fsync@openssh.com", "1"}};
  auto session = start();
  auto file = run([&] { return session.open("/f", 2); });
  EXPECT_EQ(session.raw()->open_handles(), 1u);
  run([&] { return file.flush(); });
  auto fsync = server->requests().back();
  EXPECT_EQ(fsync.packet, encode_fsync(fsync.id, file.handle()));

  run([&] { return file.shutdown(); });
  EXPECT_EQ(server->requests().back().type, fxp::kClose);
  EXPECT_EQ(session.raw()->open_handles(), 0u);
  const auto sent = server->requests().size();
  // A second shutdown of a closed file sends no request.
  run([&] { return file.shutdown(); });  // closed: nothing sent
  EXPECT_EQ(server->requests().size(), sent);

  // CLOSE and fsync failures render the SFTP failure.
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type == fxp::kClose) return std::vector<Packet>{status(r.id, StatusCode::Failure, "no")};
    // The fsync, an EXTENDED request, is answered with a HANDLE and fails as UnexpectedPacket; a
    // CLOSE gets a non-Ok STATUS and fails as Status.
    if (r.type == fxp::kExtended) return std::vector<Packet>{handle_reply(r.id, "x")};
    return std::nullopt;
  };
  auto other = run([&] { return session.open("/f", 2); });
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await other.flush(); }),
            "Custom { kind: Other, error: UnexpectedPacket }");
  // The CLOSE is the next request after the fsync, so its id is one more than the last one
  // recorded.
  const std::string close_id = std::to_string(server->requests().back().id + 1);
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await other.shutdown(); }),
            "Custom { kind: Other, error: Status(Status { id: " + close_id +
                ", status_code: Failure, error_message: \"no\", language_tag: \"\" }) }");
  // A CLOSE that fails leaves the file open.
  EXPECT_FALSE(other.closed());
}

TEST_F(FileTest, FlushWithoutTheFsyncExtensionSendsNothing) {
  server->files["/f"] = {};
  // Data other than exactly "1" does not announce fsync, so flush sends nothing.
  server->extensions = {{"fsync@openssh.com", "2"}};
  auto session = start();
  auto file = run([&] { return session.open("/f", 2); });
  const auto sent = server->requests().size();
  run([&] { return file.flush(); });
  EXPECT_EQ(server->requests().size(), sent);
}

TEST_F(FileTest, ReleaseSendsCloseAndKeepsTheHandleCounted) {
  server->files["/f"] = {};
  server->extensions = {{"limits@openssh.com", "1"}};
  // Only the open-handle maximum is set, at 2; the zeros leave the other limits absent.
  server->limits_reply = u64s({0, 0, 0, 2});
  auto session = start();
  auto a = std::make_unique<File>(run([&] { return session.open("/f", 1); }));
  auto b = run([&] { return session.open("/f", 1); });
  // The third open fails without sending a request, because two handles are counted.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await session.open("/f", 1); }),
            "Limited(\"handle limit reached\")");
  a.reset();
  ASSERT_TRUE(eventually([&] { return server->requests().back().type == fxp::kClose; }));
  // Dropping a File sends a CLOSE without waiting for its reply and does not lower the count,
  // which stays at 2.
  EXPECT_EQ(session.raw()->open_handles(), 2u);
  run([&] { return b.shutdown(); });
  EXPECT_EQ(session.raw()->open_handles(), 1u);
  // After b's shutdown the count is 1, below the maximum, so this open succeeds and failure()
  // reports "ok".
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { (void)co_await session.open("/f", 1); }), "ok");
}

TEST_F(FileTest, ReadAndWriteFailures) {
  server->files["/f"] = {false, pattern(100)};
  server->hook = [](ScriptedServer&, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kRead) return std::nullopt;
    auto f = r.fields();
    (void)f.bytes();
    const auto offset = f.u64();
    // The READ at offset 0 is refused; offset 1 is reached only after the one-byte write below,
    // and it is answered with a HANDLE.
    if (offset == 0) return std::vector<Packet>{status(r.id, StatusCode::Failure, "bad read")};
    if (offset == 1) return std::vector<Packet>{handle_reply(r.id, "x")};
    return std::nullopt;
  };
  auto session = start();
  auto file = run([&] { return session.open("/f", 3); });
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { (void)co_await file.read(10); }),
            "Custom { kind: Other, error: \"bad read\" }");
  // The read state was reset to the failed offset: the next read asks for 0 again.
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { (void)co_await file.read(10); }),
            "Custom { kind: Other, error: \"bad read\" }");
  // The second failing read asked again at offset 0, where the first one failed.
  EXPECT_EQ(reads_of(*server).back().offset, 0u);
  const std::vector<std::uint8_t> nine{9};
  run([&] { return file.write_all(nine); });
  // After the one-byte write the position is 1, and the HANDLE that answers its READ renders as
  // "unexpected response packet".
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { (void)co_await file.read(10); }),
            "Custom { kind: Other, error: \"unexpected response packet\" }");

  session.close();
  // close() from the test thread is queued from the executor a moment later, hence the wait before
  // checking.
  ASSERT_TRUE(eventually([&] { return session.raw()->is_closed(); }));
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { (void)co_await file.read(10); }),
            "Custom { kind: Other, error: UnexpectedBehavior(\"session closed\") }");
  EXPECT_EQ(failure([&] { return file.write_all(nine); }),
            "Custom { kind: Other, error: UnexpectedBehavior(\"session closed\") }");
}

// A DATA reply longer than its READ asked for answers something else: the read fails
// and none of its bytes are delivered; the next read asks again at the same offset.
TEST_F(FileTest, ADataReplyLongerThanTheReadFailsIt) {
  server->files["/f"] = {false, pattern(5000)};
  server->extensions = {{"limits@openssh.com", "1"}};
  // The server's read limit of 1000 caps every READ, and the hook answers only the first READ,
  // with 1001 bytes.
  server->limits_reply = u64s({0, 1000, 0, 0});
  auto first = std::make_shared<bool>(true);
  server->hook = [first](ScriptedServer& s, const Request& r) -> ScriptedServer::Answer {
    if (r.type != fxp::kRead || !std::exchange(*first, false)) return std::nullopt;
    return std::vector<Packet>{data_reply(r.id, std::span(s.files["/f"].content).first(1001))};
  };
  auto session = start();
  auto file = run([&] { return session.open("/f", 1); });
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { (void)co_await file.read(5000); }),
            "Custom { kind: InvalidData, error: \"server sent more data than the read asked for\" }");
  // The refused reply delivers nothing, so the position stays at 0.
  EXPECT_EQ(file.position(), 0u);
  const auto content = pattern(5000);
  EXPECT_EQ(run([&] { return file.read(5000); }), std::vector<std::uint8_t>(content.begin(), content.begin() + 1000));
  // Both READs ask for 1000 bytes at offset 0, because the refused one's offset is asked again.
  EXPECT_EQ(reads_of(*server), (std::vector<ReadRequest>{{0, 1000}, {0, 1000}}));
}

TEST_F(FileTest, ServerLimitsBoundReadsAndWrites) {
  server->files["/f"] = {false, pattern(5000)};
  server->extensions = {{"limits@openssh.com", "1"}};
  server->limits_reply = u64s({0, 1000, 700, 0});
  auto session = start();
  auto file = run([&] { return session.open("/f", 3); });
  // The read limit of 1000 caps a read of 5000 to a single READ of 1000.
  EXPECT_EQ(run([&] { return file.read(5000); }).size(), 1000u);
  EXPECT_EQ(reads_of(*server), (std::vector<ReadRequest>{{0, 1000}}));
  run([&]() -> asio::awaitable<void> { co_await file.write_all(pattern(1500)); });
  // 1500 bytes at a write limit of 700 give three WRITEs: 700, 700 and 100.
  ASSERT_TRUE(eventually([&] { return server->requests_of(fxp::kWrite).size() == 3; }));
  auto writes = server->requests_of(fxp::kWrite);
  auto f = writes[0].fields();
  (void)f.bytes();
  (void)f.u64();
  EXPECT_EQ(f.bytes().size(), 700u);

  // A packet size limit that leaves no room for data.
  session.raw()->packet_limit = 29;
  File tight(session.raw(), {'H', '0', '0', '0'});
  EXPECT_EQ(failure([&]() -> asio::awaitable<void> { co_await tight.write_all(pattern(3)); }),
            "Custom { kind: InvalidInput, error: \"configured SFTP packet limit is too small for a write\" }");
}

}  // namespace
}  // namespace kv::sftp::test
