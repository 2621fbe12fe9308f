// An agent socket split into a reading side and a writing side that share it: the
// socket closes when both sides are gone. Releasing the writing side alone neither
// shuts the socket down nor closes it, so the agent sees no end of stream while the
// reading side lives.
//
// One read and one write may run at the same time, from different tasks on different
// threads: the socket was put into non-blocking mode before the split, so an operation
// only starts or finishes an attempt under the reactor's own per-socket lock.
// Each side: one operation at a time, from a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>
#include <utility>

#include "agent/unix_socket.hpp"

namespace kelvane::agent {

class ReadHalf {
 public:
  ReadHalf() = default;
  explicit ReadHalf(std::shared_ptr<kv::agent::UnixSocket> s) : socket_(std::move(s)) {}
  // Bytes read (at least 1), or 0 at the end of the stream; ec set on a failure.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf, std::error_code& ec);
  explicit operator bool() const { return static_cast<bool>(socket_); }
  void reset() { socket_.reset(); }

 private:
  std::shared_ptr<kv::agent::UnixSocket> socket_;
};

class WriteHalf {
 public:
  WriteHalf() = default;
  explicit WriteHalf(std::shared_ptr<kv::agent::UnixSocket> s) : socket_(std::move(s)) {}
  // Bytes the socket accepted from buf; ec set on a failure.
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf, std::error_code& ec);
  explicit operator bool() const { return static_cast<bool>(socket_); }

 private:
  std::shared_ptr<kv::agent::UnixSocket> socket_;
};

std::pair<ReadHalf, WriteHalf> split(kv::agent::UnixSocket socket);

}  // namespace kelvane::agent
