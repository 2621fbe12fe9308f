// Connecting to an agent's Unix-domain stream socket without blocking a thread.
// The path rules are fixed so that an address behaves the same on every system: no NUL
// byte, and shorter than 104 bytes (the smallest sun_path of the systems we run on).
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <asio/awaitable.hpp>
#include <asio/local/stream_protocol.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "error/io_error.hpp"

namespace kv::agent {

using UnixSocket = asio::local::stream_protocol::socket;

// Paths of this many bytes or more are refused.
inline constexpr std::size_t kMaxSocketPath = 104;

struct UnixAddress {
  sockaddr_un addr{};
  socklen_t length = 0;  // the family, the path and its NUL; the family alone for ""
};

// The address of `path`, or the InvalidInput error that refuses it. Thread-agnostic.
std::variant<UnixAddress, err::IoError> unix_address(std::string_view path);

// Connects a non-blocking, close-on-exec stream socket to `path` on the calling task's
// executor: a connect in progress is awaited until the socket is writable, then its
// pending error decides. Returns the socket, or the I/O error (nothing stays open).
// Runs on a runtime task.
asio::awaitable<std::variant<UnixSocket, err::IoError>> connect_unix(std::string_view path);

}  // namespace kv::agent
