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
};

}  // namespace kv::ssh
