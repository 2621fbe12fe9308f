// connectAgent and SshAgentStream without Node: a raw byte pipe to a local agent. The
// writing side sits in a shared record behind an asynchronous mutex (write, close and the
// reader's last step take it in arrival order); a detached reader task owns the reading
// side and hands each chunk it reads to a delivery function (the JavaScript read
// callback), at most kReadBufferSize bytes at a time, then one empty chunk when the agent
// closes its end. A failed read ends the stream without a delivery.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "kelvane/agent/agent_connection.hpp"
#include "kelvane/agent/agent_socket.hpp"
#include "runtime/mutex.hpp"
#include "runtime/block_pool.hpp"

namespace kelvane::agent {

inline constexpr std::size_t kReadBufferSize = 4096;

// Receives the agent's bytes, chunk by chunk; an empty chunk is the end of the stream.
// Called from the reader task (a runtime worker); dropped when the task ends, which is
// what releases the JavaScript callback behind it.
using Deliver = std::function<void(std::vector<std::uint8_t>)>;

// The record an SshAgentStream and its reader task share.
struct AgentStreamRecord {
  // A place in the line, taken when a call is made (any thread).
  kv::rt::AsyncMutex::Turn take_turn() { return mutex.take_turn(); }
  kv::rt::AsyncMutex mutex;
  std::optional<WriteHalf> writer;  // present until close() or the reader's end takes it
};

// SshAgentStream's native value: one hold on the record.
struct SshAgentStream {
  std::shared_ptr<AgentStreamRecord> record;
};

// The body of connectAgent: opens the agent (open_agent_client), splits its socket,
// starts the reader task detached on the calling task's executor and returns the
// stream. Fails with open_agent_client's error; `deliver` is then dropped before
// the failure reaches the caller.
// Runs on a runtime task.
asio::awaitable<SshAgentStream> connect_agent(const AgentConnection& connection, Deliver deliver);

// The reader task (run_agent_reader): reads until the agent closes its end (one empty
// delivery) or a read fails (none), then takes the writer out under the mutex and
// releases, in this order, the reading side, `deliver` and its hold on the record.
asio::awaitable<void> run_agent_reader(ReadHalf reader, Deliver deliver, std::shared_ptr<AgentStreamRecord> record);

// SshAgentStream.write: sends all of `data` under the mutex; nothing when the stream is
// closed. Fails with NodeError GenericFailure "Failed to send data to channel" (a socket
// failure or a write that takes no bytes); the stream stays open then.
// Runs on a runtime task. Waits at `turn`'s place in the mutex's line when given (a
// JavaScript call takes it when it is made), else at the end of the line.
asio::awaitable<void> write_agent_stream(std::shared_ptr<AgentStreamRecord> record, kv::rt::BlockChain data,
                                         kv::rt::AsyncMutex::Turn turn = {});

// SshAgentStream.close: takes the writer out and releases it. The socket stays open for
// as long as the reader holds the reading side. Runs on a runtime task; `turn` as for
// write.
asio::awaitable<void> close_agent_stream(std::shared_ptr<AgentStreamRecord> record, kv::rt::AsyncMutex::Turn turn = {});

}  // namespace kelvane::agent
