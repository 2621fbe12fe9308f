/*
 * Runs an agent byte stream. connect_agent opens the socket, keeps the writing half in a shared
 * record and spawns run_agent_reader with the reading half. Write and close queue on the record's
 * mutex, and when the reader stops it clears the writer under the same mutex.
 */
#include "kelvane/agent/agent_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/this_coro.hpp>

#include <span>

#include "kelvane/frame/node_error.hpp"

namespace kelvane::agent {

asio::awaitable<SshAgentStream> connect_agent(const AgentConnection& connection, Deliver deliver) {
  kv::agent::AgentClient client = co_await open_agent_client(connection);
  auto [reader, writer] = split(std::move(client).into_socket());
  auto record = std::make_shared<AgentStreamRecord>();
  record->writer.emplace(std::move(writer));
  // Detached on the current executor so the reader outlives this coroutine; it keeps its own hold
  // on the record.
  asio::co_spawn(co_await asio::this_coro::executor, run_agent_reader(std::move(reader), std::move(deliver), record),
                 asio::detached);
  co_return SshAgentStream{std::move(record)};
}

asio::awaitable<void> run_agent_reader(ReadHalf reader, Deliver deliver, std::shared_ptr<AgentStreamRecord> record) {
  std::vector<std::uint8_t> buffer(kReadBufferSize);
  for (;;) {
    std::error_code ec;
    const std::size_t n = co_await reader.read_some(buffer, ec);
    if (ec) break;  // a failed read ends the stream silently
    // A 10-byte read delivers a 10-byte vector; at end of stream n is 0, so the empty vector is
    // delivered before the loop exits.
    deliver(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)));
    if (n == 0) break;
  }
  {
    auto guard = co_await record->mutex.lock();
    record->writer.reset();
  }
  reader.reset();
  deliver = nullptr;
  record.reset();
}

asio::awaitable<void> write_agent_stream(std::shared_ptr<AgentStreamRecord> record, kv::rt::BlockChain bytes,
                                         kv::rt::AsyncMutex::Turn turn) {
  auto guard = co_await record->mutex.lock(std::move(turn));
  if (!record->writer) co_return;
  for (auto data : bytes.pieces()) {
    while (!data.empty()) {
      std::error_code ec;
      const std::size_t n = co_await record->writer->write_some(data, ec);
      // Treating a zero-byte write as a failure keeps this loop from spinning forever.
      if (ec || n == 0) throw NodeError(Status::GenericFailure, "Failed to send data to channel");
      data = data.subspan(n);
    }
  }
}

asio::awaitable<void> close_agent_stream(std::shared_ptr<AgentStreamRecord> record, kv::rt::AsyncMutex::Turn turn) {
  auto guard = co_await record->mutex.lock(std::move(turn));
  record->writer.reset();
}

}  // namespace kelvane::agent
