// SshTransport's native value: a slot that holds at most one TransportStream, guarded
// by an asynchronous mutex, from a factory until connect takes it. Shared (the
// JavaScript object holds it; a running connect holds it too). A stream still in the
// slot when the last holder lets go is released there (on the JavaScript thread when
// a finalizer drops it).
#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "kelvane/transport/transport_stream.hpp"
#include "runtime/mutex.hpp"

namespace kelvane::transport {

class SshTransport {
 public:
  explicit SshTransport(std::unique_ptr<TransportStream> stream) : stream_(std::move(stream)) {}
  static std::shared_ptr<SshTransport> make(std::unique_ptr<TransportStream> stream) {
    return std::make_shared<SshTransport>(std::move(stream));
  }

  // Moves the stream out, once. Later calls throw NodeError (GenericFailure)
  // "Transport already used". Runs on a runtime task; the mutex is held for the move
  // alone, and concurrent takers are served in the order they asked.
  asio::awaitable<std::unique_ptr<TransportStream>> take_stream();

  // "SshTransport(Mutex { data: Some(Socket) })", "... data: None ...", or
  // "... data: <locked> ..." while a take holds the mutex. Any thread; never waits.
  std::string debug() const;

 private:
  mutable kv::rt::AsyncMutex mutex_;
  std::unique_ptr<TransportStream> stream_;
};

// The native value of a JavaScript SshTransport (what wrap stores and recover finds).
using SshTransportValue = std::shared_ptr<SshTransport>;

}  // namespace kelvane::transport
