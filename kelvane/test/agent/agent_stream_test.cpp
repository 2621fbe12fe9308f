#include "kelvane/agent/agent_stream.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "kelvane/frame/node_error.hpp"
#include "runtime/runtime.hpp"

namespace kelvane::agent {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename F>
auto run_on(kv::rt::Runtime& runtime, F f) {
  return asio::co_spawn(runtime.executor(), std::move(f), asio::use_future).get();
}

// A connected pair: our end split into its two sides behind a record, the peer a plain
// descriptor the test drives.
struct Pipe {
  explicit Pipe(kv::rt::Runtime& runtime) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    peer = fds[1];
    kv::agent::UnixSocket ours(runtime.executor());
    ours.assign(asio::local::stream_protocol(), fds[0]);
    ours.non_blocking(true);
    auto [r, w] = split(std::move(ours));
    reader = std::move(r);
    record = std::make_shared<AgentStreamRecord>();
    record->writer.emplace(std::move(w));
  }
  ~Pipe() {
    if (peer >= 0) ::close(peer);
  }
  std::string peer_read_available() const {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int peer = -1;
  ReadHalf reader;
  std::shared_ptr<AgentStreamRecord> record;
};

// What a reader delivered, and whether it has let go of its delivery function.
struct Deliveries {
  std::mutex m;
  std::vector<Bytes> chunks;
  std::shared_ptr<int> alive = std::make_shared<int>(0);  // held by the delivery function

  Deliver function() {
    return [this, hold = alive](Bytes b) {
      std::lock_guard lock(m);
      chunks.push_back(std::move(b));
    };
  }
};

bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// Whether the stream still has its writer, read under the record's mutex, as the reader
// task and the stream's calls change it: a use_count() seen to drop orders nothing.
bool writer_open(kv::rt::Runtime& runtime, const Pipe& pipe) {
  return run_on(runtime, [&]() -> asio::awaitable<bool> {
    auto guard = co_await pipe.record->mutex.lock();
    co_return pipe.record->writer.has_value();
  });
}

void run_reader(kv::rt::Runtime& runtime, Pipe& pipe, Deliveries& d) {
  asio::co_spawn(runtime.executor(), run_agent_reader(std::move(pipe.reader), d.function(), pipe.record),
                 asio::detached);
}

TEST(AgentReader, DeliversAtMost4096BytesPerReadThenOneEmptyChunkAndLetsGo) {
  kv::rt::Runtime runtime(2);
  Pipe pipe(runtime);
  Deliveries d;
  const std::string big(10000, 'z');
  ASSERT_EQ(::send(pipe.peer, big.data(), big.size(), 0), static_cast<ssize_t>(big.size()));
  run_reader(runtime, pipe, d);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(d.m);
    std::size_t total = 0;
    for (const auto& c : d.chunks) total += c.size();
    return total == big.size();
  }));
  ::shutdown(pipe.peer, SHUT_WR);
  // The task ended: it let go of the delivery function and of its hold on the record.
  ASSERT_TRUE(eventually([&] { return d.alive.use_count() == 1 && pipe.record.use_count() == 1; }));
  std::lock_guard lock(d.m);
  ASSERT_GE(d.chunks.size(), 4u);  // 10000 bytes need three reads at least, then the end
  EXPECT_TRUE(d.chunks.back().empty());
  std::string joined;
  for (std::size_t i = 0; i + 1 < d.chunks.size(); ++i) {
    EXPECT_FALSE(d.chunks[i].empty());
    EXPECT_LE(d.chunks[i].size(), kReadBufferSize);
    joined.append(d.chunks[i].begin(), d.chunks[i].end());
  }
  EXPECT_EQ(joined, big);
  // The reader took the writer out on its way: the stream is closed.
  EXPECT_FALSE(writer_open(runtime, pipe));
}

TEST(AgentReader, AFailedReadEndsTheStreamWithoutADelivery) {
  kv::rt::Runtime runtime(2);
  Pipe pipe(runtime);
  Deliveries d;
  run_reader(runtime, pipe, d);
  // Bytes the peer never reads, then the peer goes: our read fails with a reset.
  const Bytes unread{1, 2, 3};
  run_on(runtime,
         [&]() -> asio::awaitable<void> { co_await write_agent_stream(pipe.record, kv::rt::BlockChain(unread)); });
  ::close(pipe.peer);
  pipe.peer = -1;
  ASSERT_TRUE(eventually([&] { return d.alive.use_count() == 1; }));
  std::lock_guard lock(d.m);
  EXPECT_TRUE(d.chunks.empty());
  EXPECT_FALSE(writer_open(runtime, pipe));
}

TEST(AgentStreamWrite, SendsEverythingAndNothingOnceClosed) {
  kv::rt::Runtime runtime(2);
  Pipe pipe(runtime);
  const Bytes data(300000, 7);  // more than the socket buffer: several partial writes
  std::string received;
  std::thread drain([&] {
    char buf[65536];
    while (received.size() < data.size()) {
      const ssize_t n = ::recv(pipe.peer, buf, sizeof buf, 0);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  });
  run_on(runtime,
         [&]() -> asio::awaitable<void> { co_await write_agent_stream(pipe.record, kv::rt::BlockChain(data)); });
  drain.join();
  EXPECT_EQ(received, std::string(data.size(), '\x07'));

  const Bytes empty, late{9, 9};
  run_on(runtime, [&]() -> asio::awaitable<void> {
    co_await write_agent_stream(pipe.record, kv::rt::BlockChain(empty));
    co_await close_agent_stream(pipe.record);
    co_await close_agent_stream(pipe.record);
    co_await write_agent_stream(pipe.record, kv::rt::BlockChain(late));
  });
  EXPECT_FALSE(writer_open(runtime, pipe));
  EXPECT_EQ(pipe.peer_read_available(), "");
}

TEST(AgentStreamWrite, AFailedWriteRejectsAndLeavesTheStreamOpen) {
  kv::rt::Runtime runtime(2);
  Pipe pipe(runtime);
  ::shutdown(pipe.peer, SHUT_RD);  // the peer takes nothing more: our writes fail
  const Bytes one{1};
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      run_on(runtime,
             [&]() -> asio::awaitable<void> { co_await write_agent_stream(pipe.record, kv::rt::BlockChain(one)); });
      FAIL() << "the write succeeded";
    } catch (const NodeError& e) {
      EXPECT_EQ(e.status(), Status::GenericFailure);
      EXPECT_EQ(e.reason(), "Failed to send data to channel");
    }
    EXPECT_TRUE(writer_open(runtime, pipe));
  }
}

}  // namespace
}  // namespace kelvane::agent
