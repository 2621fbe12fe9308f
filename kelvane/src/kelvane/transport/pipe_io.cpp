/*
 * Non-blocking pipe I/O on the caller's executor: PipeIo keeps a raw descriptor until the first
 * read or write registers it, under the mutex, as an asio stream_descriptor. Reads use asio's
 * async read, while writes call write directly and wait for writability only on EAGAIN. close
 * drops whichever form the descriptor is in, after which non-empty reads and writes fail with
 * EBADF.
 */
#include "kelvane/transport/pipe_io.hpp"

#include <pthread.h>
#include <signal.h>

#include <asio/error.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <ctime>

#include "stream/byte_stream.hpp"

namespace kelvane::transport {

// Blocks SIGPIPE on this thread around the write, so a closed reader gives EPIPE instead of the
// signal. The SIGPIPE that write left pending is taken with a zero-timeout sigtimedwait before the
// old mask and errno are restored.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
  sigset_t pipe_set, old_mask, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  // A SIGPIPE that was already pending is not ours to take.
  sigemptyset(&pending);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask);
  const ssize_t n = ::write(fd, data, size);
  const int saved = errno;
  // A SIGPIPE pending before the write is left alone, even when this write also failed with EPIPE.
  if (n < 0 && saved == EPIPE && !was_pending) {
    const timespec zero{};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  errno = saved;
  return n;
}

asio::posix::stream_descriptor& PipeIo::registered(const asio::any_io_executor& ex) {
  std::lock_guard lock(mutex_);
  if (!descriptor_) {
    if (!fd_) throw kv::stream::StreamError(kv::err::IoError::os(EBADF));
    asio::posix::stream_descriptor descriptor(ex);
    asio::error_code ec;
    descriptor.assign(fd_.get(), ec);
    if (ec) throw kv::stream::StreamError(kv::err::IoError::from(ec));
    // The stream_descriptor now owns the fd; releasing it from fd_ avoids closing it twice.
    fd_.release();
    descriptor_.emplace(std::move(descriptor));
  }
  return *descriptor_;
}

bool PipeIo::is_open() {
  std::lock_guard lock(mutex_);
  return (descriptor_ && descriptor_->is_open()) || static_cast<bool>(fd_);
}

asio::awaitable<std::size_t> PipeIo::read_some(std::span<std::uint8_t> buf) {
  if (buf.empty()) co_return 0;
  auto& descriptor = registered(co_await asio::this_coro::executor);
  asio::error_code ec;
  const std::size_t n = co_await descriptor.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                            asio::redirect_error(asio::use_awaitable, ec));
  // EOF reads as 0 bytes, the same result as an empty buffer.
  if (ec == asio::error::eof) co_return 0;
  if (ec) throw kv::stream::StreamError(kv::err::IoError::from(ec));
  co_return n;
}

asio::awaitable<std::size_t> PipeIo::write_some(std::span<const std::uint8_t> buf) {
  if (buf.empty()) co_return 0;
  auto& descriptor = registered(co_await asio::this_coro::executor);
  for (;;) {
    const ssize_t n = write_without_sigpipe(descriptor.native_handle(), buf.data(), buf.size());
    // A partial write returns its count; only EAGAIN or EWOULDBLOCK waits for writability and then
    // retries.
    if (n >= 0) co_return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) throw kv::stream::StreamError(kv::err::IoError::last_os_error());
    asio::error_code ec;
    co_await descriptor.async_wait(asio::posix::stream_descriptor::wait_write,
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw kv::stream::StreamError(kv::err::IoError::from(ec));
  }
}

void PipeIo::close() {
  std::lock_guard lock(mutex_);
  if (descriptor_) {
    asio::error_code ignored;
    descriptor_->close(ignored);
    descriptor_.reset();
  }
  fd_.reset();
}

}  // namespace kelvane::transport
