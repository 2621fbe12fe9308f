// TransportStream: the byte stream an SSH session runs over, one of four kinds:
//   Socket      a TCP socket (direct, or through an HTTP CONNECT proxy, in which case
//               the bytes the proxy sent after its header are read first)
//   Command     a child process's standard input and output
//   SshChannel  a channel of another SSH connection (the SSH library's stream view)
//   SocksProxy  a TCP socket through a SOCKS5 proxy, with the target it asked for
// The operations forward each buffer straight to the inner socket, pipe or channel,
// with no buffering of their own; they run on runtime tasks (the session issues at
// most one read and one write at a time). Failures are kv::stream::StreamError, unchanged.
//
// The destructor is the release, on whatever thread drops the stream:
//   Socket      shutdown(SHUT_WR) (failure ignored), then close
//   Command     SIGKILL, close standard input, reap (blocks until the child is gone)
//   SshChannel  the channel stream's own release (the library then closes the channel)
//   SocksProxy  close, without a shutdown
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvane/transport/child_process.hpp"
#include "kelvane/transport/owned_fd.hpp"
#include "kelvane/transport/socket_io.hpp"
#include "proxy/socks5.hpp"
#include "stream/byte_stream.hpp"

namespace kelvane::transport {

class TransportStream final : public kv::stream::ByteStream {
 public:
  enum class Kind { Socket, Command, SshChannel, SocksProxy };

  // A connected TCP socket; `prefix` holds bytes already received on it that the
  // stream's first reads return.
  static std::unique_ptr<TransportStream> socket(OwnedFd fd, std::vector<std::uint8_t> prefix = {});
  static std::unique_ptr<TransportStream> command(std::unique_ptr<ChildProcess> child);
  static std::unique_ptr<TransportStream> ssh_channel(std::unique_ptr<kv::stream::ByteStream> channel);
  static std::unique_ptr<TransportStream> socks_proxy(OwnedFd fd, kv::proxy::TargetAddr target);

  ~TransportStream() override;

  Kind kind() const { return static_cast<Kind>(inner_.index()); }
  // The debug rendering: the kind's name alone ("Socket", "Command", ...).
  std::string_view debug() const;

  // The child of a Command stream, else null. For tests and diagnostics.
  const ChildProcess* child() const;
  // The socket descriptor of a Socket or SocksProxy stream, else -1.
  int socket_descriptor() override;
  // A channel stream's: its session's executor; the others have none of their own (a
  // session over them stays on the executor that started it).
  asio::any_io_executor executor() const override;

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override;
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override;
  asio::awaitable<void> flush() override;
  asio::awaitable<void> shutdown() override;
  bool prefers_vectored_writes() const override;

 private:
  struct Socket {
    explicit Socket(OwnedFd fd, std::vector<std::uint8_t> p) : io(std::move(fd)), prefix(std::move(p)) {}
    ~Socket();
    SocketIo io;
    std::vector<std::uint8_t> prefix;
    std::size_t prefix_read = 0;
  };
  struct Command {
    std::unique_ptr<ChildProcess> child;
  };
  struct SshChannel {
    std::unique_ptr<kv::stream::ByteStream> stream;
  };
  struct SocksProxy {
    explicit SocksProxy(OwnedFd fd, kv::proxy::TargetAddr t) : io(std::move(fd)), target(std::move(t)) {}
    SocketIo io;
    kv::proxy::TargetAddr target;
  };

  template <typename... Args>
  explicit TransportStream(Args&&... args) : inner_(std::forward<Args>(args)...) {}

  std::variant<Socket, Command, SshChannel, SocksProxy> inner_;
};

std::string_view kind_name(TransportStream::Kind kind);

}  // namespace kelvane::transport
