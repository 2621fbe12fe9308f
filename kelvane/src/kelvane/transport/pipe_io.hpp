// One end of a pipe to a child process as a stream's inner I/O. Like SocketIo it is
// registered with the runtime only by its first read or write, so an unused command
// transport is released without touching the runtime.
//
// Writes never raise SIGPIPE in the host process: a reader that is gone gives EPIPE.
// read_some / write_some run on a runtime task (one at a time per end); close on any
// thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "kelvane/transport/owned_fd.hpp"

namespace kelvane::transport {

class PipeIo {
 public:
  explicit PipeIo(OwnedFd fd) : fd_(std::move(fd)) {}
  PipeIo(const PipeIo&) = delete;
  PipeIo& operator=(const PipeIo&) = delete;
  ~PipeIo() { close(); }

  // Bytes read (0 at the end of the stream); failures throw kv::stream::StreamError.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf);
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf);
  // Deregisters (if registered) and closes. Idempotent, never fails.
  void close();
  bool is_open();

 private:
  asio::posix::stream_descriptor& registered(const asio::any_io_executor& ex);

  std::mutex mutex_;  // guards the registration
  OwnedFd fd_;
  std::optional<asio::posix::stream_descriptor> descriptor_;
};

// write(2) that turns the SIGPIPE of a closed pipe into EPIPE alone, without touching
// the process's signal dispositions: SIGPIPE is blocked on this thread for the call,
// and a SIGPIPE that the call raised is taken off the thread again. Any thread.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size);

}  // namespace kelvane::transport
