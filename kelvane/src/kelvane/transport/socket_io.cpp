/*
 * Implements SocketIo's late registration: the descriptor stays a plain OwnedFd until read_some or
 * write_some first calls registered. Under the mutex, registered then hands the descriptor to an
 * Asio TCP socket on the calling task's executor. From then on the socket owns the descriptor and
 * fd_ is empty, and native_handle, shutdown_send and close act on whichever of the two holds it.
 * Asio error codes become kv::stream::StreamError, except a read's end of file, which becomes a
 * read of 0.
 */
#include "kelvane/transport/socket_io.hpp"

#include <sys/socket.h>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>

#include "stream/byte_stream.hpp"

namespace kelvane::transport {

namespace {

// The family of a socket descriptor, for Asio's protocol object.
asio::ip::tcp protocol_of(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Only an IPv6 family gives v6; a failing getsockname or any other family falls back to v4.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0 && addr.ss_family == AF_INET6) {
    return asio::ip::tcp::v6();
  }
  return asio::ip::tcp::v4();
}

[[noreturn]] void throw_io(const asio::error_code& ec) { throw kv::stream::StreamError(kv::err::IoError::from(ec)); }

}  // namespace

asio::ip::tcp::socket& SocketIo::registered(const asio::any_io_executor& ex) {
  std::lock_guard lock(mutex_);
  if (!socket_) {
    // After close has reset fd_ without a registration, a later read or write throws EBADF instead
    // of assigning a dead descriptor.
    if (!fd_) throw kv::stream::StreamError(kv::err::IoError::os(EBADF));
    const asio::ip::tcp protocol = protocol_of(fd_.get());
    asio::ip::tcp::socket socket(ex);
    asio::error_code ec;
    socket.assign(protocol, fd_.get(), ec);
    if (ec) throw_io(ec);
    // The descriptor leaves OwnedFd only after assign succeeded, so on failure fd_ still owns it
    // and closes it later.
    fd_.release();
    socket_.emplace(std::move(socket));
  }
  return *socket_;
}

int SocketIo::native_handle() {
  std::lock_guard lock(mutex_);
  if (socket_ && socket_->is_open()) return socket_->native_handle();
  return fd_.get();
}

asio::awaitable<std::size_t> SocketIo::read_some(std::span<std::uint8_t> buf) {
  // An empty buffer returns at once without registering the socket.
  if (buf.empty()) co_return 0;
  auto& socket = registered(co_await asio::this_coro::executor);
  asio::error_code ec;
  const std::size_t n = co_await socket.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                        asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw_io(ec);
  co_return n;
}

asio::awaitable<std::size_t> SocketIo::write_some(std::span<const std::uint8_t> buf) {
  if (buf.empty()) co_return 0;
  auto& socket = registered(co_await asio::this_coro::executor);
  asio::error_code ec;
  // Asio sends with MSG_NOSIGNAL: a peer that is gone gives EPIPE, never a signal.
  const std::size_t n = co_await socket.async_write_some(asio::buffer(buf.data(), buf.size()),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw_io(ec);
  co_return n;
}

void SocketIo::shutdown_send() {
  const int fd = native_handle();
  // ENOTCONN counts as done, so a peer that is already gone is not an error; any other errno is
  // thrown.
  if (::shutdown(fd, SHUT_WR) != 0 && errno != ENOTCONN) {
    throw kv::stream::StreamError(kv::err::IoError::last_os_error());
  }
}

void SocketIo::close() {
  std::lock_guard lock(mutex_);
  if (socket_) {
    asio::error_code ignored;
    socket_->close(ignored);
    socket_.reset();
  }
  fd_.reset();
}

OwnedFd release_descriptor(asio::ip::tcp::socket& socket) {
  asio::error_code ec;
  const int fd = socket.release(ec);
  if (ec) throw kv::stream::StreamError(kv::err::IoError::from(ec));
  return OwnedFd(fd);
}

}  // namespace kelvane::transport
