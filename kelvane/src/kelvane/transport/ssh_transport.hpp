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
  using Turn = kv::rt::AsyncMutex::Turn;
  using Guard = kv::rt::AsyncMutex::Guard;

  explicit SshTransport(std::unique_ptr<TransportStream> stream) : stream_(std::move(stream)) {}
  static std::shared_ptr<SshTransport> make(std::unique_ptr<TransportStream> stream) {
    return std::make_shared<SshTransport>(std::move(stream));
  }

  // A place in the slot's line, taken when a call is made (any thread): the calls that
  // consume the transport are served in the order they were made.
  Turn take_turn() { return mutex_.take_turn(); }
  // The slot's mutex, at `turn`'s place in line when given. Runtime task.
  asio::awaitable<Guard> lock(Turn turn = {}) { return mutex_.lock(std::move(turn)); }
  // With the guard held: moves the stream out, once. Later takes throw NodeError
  // (GenericFailure) "Transport already used".
  std::unique_ptr<TransportStream> take(const Guard& held);

  // lock, take, unlock: the mutex is held for the move alone. Runtime task.
  asio::awaitable<std::unique_ptr<TransportStream>> take_stream(Turn turn = {});

  // "SshTransport(Mutex { data: Some(Socket) })", "... data: None ...", or
  // "... data: <locked> ..." while a take holds the mutex. Any thread; never waits.
  std::string debug() const;
  // The same, for the holder of the mutex (which the rendering then shows as free).
  std::string debug(const Guard& held) const;

 private:
  std::string render_data() const;

  mutable kv::rt::AsyncMutex mutex_;
  std::unique_ptr<TransportStream> stream_;
};

// The native value of a JavaScript SshTransport (what wrap stores and recover finds).
using SshTransportValue = std::shared_ptr<SshTransport>;

}  // namespace kelvane::transport
