// A connected TCP socket as a stream's inner I/O. It is handed in as a plain
// descriptor and registered with the runtime only by its first read or write: a
// transport that no session ever used is released (possibly by a finalizer on the
// JavaScript thread, possibly after the runtime is gone) without touching the runtime.
//
// read_some / write_some run on a runtime task (at most one read and one write at a
// time); shutdown_send and close on any thread.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "kelvane/transport/owned_fd.hpp"

namespace kelvane::transport {

class SocketIo {
 public:
  explicit SocketIo(OwnedFd fd) : fd_(std::move(fd)) {}
  SocketIo(const SocketIo&) = delete;
  SocketIo& operator=(const SocketIo&) = delete;
  ~SocketIo() { close(); }

  // Bytes read (0 at the end of the stream); failures throw kv::stream::StreamError.
  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf);
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf);
  // shutdown(SHUT_WR); "not connected" counts as done. Throws kv::stream::StreamError.
  void shutdown_send();
  // Deregisters (if registered) and closes. Idempotent, never fails.
  void close();

  int native_handle();

 private:
  asio::ip::tcp::socket& registered(const asio::any_io_executor& ex);

  std::mutex mutex_;  // guards the registration
  OwnedFd fd_;
  std::optional<asio::ip::tcp::socket> socket_;
};

// Takes a socket's descriptor out of Asio, so that it can live unregistered.
OwnedFd release_descriptor(asio::ip::tcp::socket& socket);

}  // namespace kelvane::transport
