// Where the protocol engines put the messages they send: the session hands them to the
// transport, which seals them at once (or keeps them back during a key exchange);
// tests record them. Not thread-safe: used by the session's thread.
#pragma once

#include <cstdint>
#include <span>

namespace kv::ssh {

class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // One whole message payload.
  virtual void send(std::span<const std::uint8_t> payload) = 0;
  // One message made of two parts (a header and the data after it), without joining
  // them first.
  virtual void send(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) = 0;
  // A message that waits for an answer (a global request, a channel open, a channel
  // request with want-reply), sent like send(). A server may answer it with
  // UNIMPLEMENTED instead (RFC 4253 section 11.4): the session then reports the returned
  // id to the engine, once. The engine calls answered(id) as soon as it no longer waits
  // for an answer, whatever ended the wait.
  virtual std::uint64_t send_request(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) = 0;
  std::uint64_t send_request(std::span<const std::uint8_t> payload) { return send_request(payload, {}); }
  virtual void answered(std::uint64_t request) = 0;
};

}  // namespace kv::ssh
