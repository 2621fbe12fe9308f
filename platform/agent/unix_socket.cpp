#include "agent/unix_socket.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/redirect_error.hpp>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kv::agent {

namespace {

// Closes the descriptor unless it was handed on.
struct FdGuard {
  int fd = -1;
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

int open_stream_socket() {
#if defined(SOCK_NONBLOCK) && defined(SOCK_CLOEXEC)
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
#else
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK) < 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  return fd;
#endif
}

}  // namespace

std::variant<UnixAddress, err::IoError> unix_address(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return err::IoError::with_message(err::ErrorKind::InvalidInput, "paths must not contain interior null bytes");
  }
  if (path.size() >= kMaxSocketPath) {
    return err::IoError::with_message(err::ErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
  }
  static_assert(sizeof(sockaddr_un::sun_path) >= kMaxSocketPath);
  UnixAddress a;
  a.addr.sun_family = AF_UNIX;
  std::memcpy(a.addr.sun_path, path.data(), path.size());
  // The empty path is passed as an address of the family alone; the system refuses it.
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path.empty() ? 0 : 1));
  return a;
}

asio::awaitable<std::variant<UnixSocket, err::IoError>> connect_unix(std::string_view path) {
  auto address = unix_address(path);
  if (auto* e = std::get_if<err::IoError>(&address)) co_return std::move(*e);
  const auto& a = std::get<UnixAddress>(address);

  FdGuard fd{open_stream_socket()};
  if (fd.fd < 0) co_return err::IoError::last_os_error();

  bool in_progress = false;
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
    if (errno != EINPROGRESS) co_return err::IoError::last_os_error();
    in_progress = true;
  }

  UnixSocket socket(co_await asio::this_coro::executor);
  asio::error_code ec;
  socket.assign(asio::local::stream_protocol(), fd.fd, ec);
  if (ec) co_return err::IoError::from(ec);
  fd.release();

  if (in_progress) {
    co_await socket.async_wait(UnixSocket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return err::IoError::from(ec);
    int pending = 0;
    socklen_t len = sizeof pending;
    if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
      co_return err::IoError::last_os_error();
    }
    if (pending != 0) co_return err::IoError::os(pending);
  }
  // Reads and writes run as non-blocking attempts from now on, from two tasks at once
  // once the stream is split: setting the mode here means no operation changes it later.
  socket.non_blocking(true, ec);
  if (ec) co_return err::IoError::from(ec);
  co_return std::move(socket);
}

}  // namespace kv::agent
