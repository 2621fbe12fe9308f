/*
 * Builds the four kinds of TransportStream, each as one alternative of the variant inner_, and
 * forwards each stream operation to the inner socket, pipe pair or channel stream by the variant's
 * index. The factories pass std::in_place_index, and kind() casts the index straight to Kind, so
 * the variant's alternatives, the factories' indices and the enum must stay in the same order. A
 * Socket stream serves its prefix bytes from memory before its first socket read.
 */
#include "kelvane/transport/transport_stream.hpp"

#include <algorithm>
#include <cstring>

namespace kelvane::transport {

std::string_view kind_name(TransportStream::Kind kind) {
  switch (kind) {
    case TransportStream::Kind::Socket: return "Socket";
    case TransportStream::Kind::Command: return "Command";
    case TransportStream::Kind::SshChannel: return "SshChannel";
    case TransportStream::Kind::SocksProxy: return "SocksProxy";
  }
  // Reached only for a value outside the enum's four names.
  return "Socket";
}

std::unique_ptr<TransportStream> TransportStream::socket(OwnedFd fd, std::vector<std::uint8_t> prefix) {
  return std::unique_ptr<TransportStream>(
      new TransportStream(std::in_place_index<0>, std::move(fd), std::move(prefix)));
}

std::unique_ptr<TransportStream> TransportStream::command(std::unique_ptr<ChildProcess> child) {
  return std::unique_ptr<TransportStream>(new TransportStream(std::in_place_index<1>, Command{std::move(child)}));
}

std::unique_ptr<TransportStream> TransportStream::ssh_channel(std::unique_ptr<kv::stream::ByteStream> channel) {
  return std::unique_ptr<TransportStream>(new TransportStream(std::in_place_index<2>, SshChannel{std::move(channel)}));
}

std::unique_ptr<TransportStream> TransportStream::socks_proxy(OwnedFd fd, kv::proxy::TargetAddr target) {
  return std::unique_ptr<TransportStream>(
      new TransportStream(std::in_place_index<3>, std::move(fd), std::move(target)));
}

// The release happens in the members' destructors (ChildProcess, SocketIo, the channel
// stream); a Socket adds its shutdown first.
TransportStream::~TransportStream() = default;

TransportStream::Socket::~Socket() {
  // This body runs before the member io is destroyed, so the shutdown reaches a descriptor that is
  // still open.
  try {
    io.shutdown_send();
  } catch (...) {
    // Ignored: the socket is closed next either way.
  }
}

std::string_view TransportStream::debug() const { return kind_name(kind()); }

const ChildProcess* TransportStream::child() const {
  // The pointer is borrowed: it is valid only while this stream lives.
  if (const auto* c = std::get_if<Command>(&inner_)) return c->child.get();
  return nullptr;
}

int TransportStream::socket_descriptor() {
  if (auto* s = std::get_if<Socket>(&inner_)) return s->io.native_handle();
  if (auto* s = std::get_if<SocksProxy>(&inner_)) return s->io.native_handle();
  return -1;
}

asio::any_io_executor TransportStream::executor() const {
  if (const auto* c = std::get_if<SshChannel>(&inner_)) return c->stream->executor();
  return {};
}

asio::awaitable<std::size_t> TransportStream::read_some(std::span<std::uint8_t> buf) {
  switch (inner_.index()) {
    case 0: {
      auto& s = std::get<Socket>(inner_);
      if (s.prefix_read < s.prefix.size()) {
        // Example: a 10-byte prefix read into 4-byte buffers returns 4, 4, then 2, and only the
        // fourth read reaches the socket.
        const std::size_t n = std::min(buf.size(), s.prefix.size() - s.prefix_read);
        std::memcpy(buf.data(), s.prefix.data() + s.prefix_read, n);
        s.prefix_read += n;
        if (s.prefix_read == s.prefix.size()) {
          // Once the prefix is used up, its memory is released and the size check fails at once
          // for every later read.
          s.prefix = {};
          s.prefix_read = 0;
        }
        co_return n;
      }
      co_return co_await s.io.read_some(buf);
    }
    case 1: co_return co_await std::get<Command>(inner_).child->stdout_pipe().read_some(buf);
    case 2: co_return co_await std::get<SshChannel>(inner_).stream->read_some(buf);
    // The default case is index 3, SocksProxy; its target is not used for I/O here.
    default: co_return co_await std::get<SocksProxy>(inner_).io.read_some(buf);
  }
}

asio::awaitable<std::size_t> TransportStream::write_some(std::span<const std::uint8_t> buf) {
  switch (inner_.index()) {
    case 0: co_return co_await std::get<Socket>(inner_).io.write_some(buf);
    case 1: co_return co_await std::get<Command>(inner_).child->stdin_pipe().write_some(buf);
    case 2: co_return co_await std::get<SshChannel>(inner_).stream->write_some(buf);
    default: co_return co_await std::get<SocksProxy>(inner_).io.write_some(buf);
  }
}

asio::awaitable<void> TransportStream::flush() {
  // Nothing is buffered here; a channel stream may have its own flush.
  if (auto* c = std::get_if<SshChannel>(&inner_)) co_await c->stream->flush();
  co_return;
}

asio::awaitable<void> TransportStream::shutdown() {
  switch (inner_.index()) {
    // The Socket and SocksProxy shutdowns are synchronous and can throw StreamError out of this
    // coroutine.
    case 0: std::get<Socket>(inner_).io.shutdown_send(); break;
    case 1: break;  // the child's standard input stays open until the release
    case 2: co_await std::get<SshChannel>(inner_).stream->shutdown(); break;
    default: std::get<SocksProxy>(inner_).io.shutdown_send(); break;
  }
  co_return;
}

bool TransportStream::prefers_vectored_writes() const {
  const Kind k = kind();
  return k == Kind::Socket || k == Kind::Command;
}

}  // namespace kelvane::transport
