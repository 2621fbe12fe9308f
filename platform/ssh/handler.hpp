// The events a session raises while it runs a connection. The session task calls them
// one at a time, on the session's executor (one runtime worker), in the order the
// server's messages arrive.
// Reporting events must not block: they hand their payload on and return. An
// exception thrown by any event ends the session with that exception as its failure.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "keys/public_key.hpp"
#include "runtime/block_pool.hpp"
#include "ssh/channel_msg.hpp"

namespace kv::ssh {

class Channel;

// A DISCONNECT message received from the server.
struct DisconnectReceived {
  std::uint32_t reason_code = 0;
  std::string description;
  std::string language_tag;
};

// How a session ended. Without a failure: the server sent DISCONNECT (`received`), the
// client disconnected, or every Handle and Channel of the session was released
// (`received` empty). With a failure: the stream failed, the server broke the protocol,
// the keepalive or inactivity limit was reached, or an event threw.
struct SessionEnd {
  std::optional<DisconnectReceived> received;
  std::exception_ptr failure;

  bool failed() const { return static_cast<bool>(failure); }
};

class Handler {
 public:
  virtual ~Handler() = default;

  // The server's host key during the first key exchange (for a host certificate: the
  // key it certifies), after its signature over the exchange has been verified. The key
  // exchange waits for the answer: true goes on; false ends the handshake with
  // UnknownKey; an exception ends it with that exception, which open_session throws
  // unchanged. Re-keys are not asked again: they must present the same key, or the
  // session ends with KexFailed.
  virtual asio::awaitable<bool> check_server_key(const keys::PublicKey& server_key) = 0;

  // Channel traffic, for every channel the session tracks. The message is already on
  // the channel's own incoming queue when the event is raised; for close, the channel
  // has also left the session and its queue has ended.
  // The bytes of data are valid for the call. `block`, when set, is the block they lie
  // in: a handler that keeps them may hold it instead of copying them (nothing writes
  // them again while it is held).
  virtual void channel_data(ChannelId id, std::span<const std::uint8_t> data, const rt::BlockRef& block) {}
  virtual void channel_extended_data(ChannelId id, std::uint32_t code, std::span<const std::uint8_t> data,
                                     const rt::BlockRef& block) {}
  virtual void channel_eof(ChannelId id) {}
  virtual void channel_close(ChannelId id) {}

  // The end of the session, raised once, after the stream's sending side was shut
  // down: when the session ended without a failure at any time, or with a failure after
  // the first key exchange (a failure before it goes to open_session instead).
  virtual void disconnected(const SessionEnd& end) {}

  // Channels the server opened, already confirmed. Dropping the Channel sends nothing;
  // its queue closes and later messages for it are dropped.
  virtual void x11_channel_opened(Channel channel, std::string originator_address, std::uint32_t originator_port);
  virtual void forwarded_tcpip_channel_opened(Channel channel, std::string connected_address,
                                              std::uint32_t connected_port, std::string originator_address,
                                              std::uint32_t originator_port);
  virtual void agent_channel_opened(Channel channel);

  // The server's authentication banner (its language tag is not passed).
  virtual void auth_banner(std::string_view banner) {}

  // Flow control towards whoever consumes the events. The session asks before each
  // read from the stream. True means the consumer has fallen behind: the session then
  // reads nothing more until `resume` is called. A handler that returns true calls
  // `resume` exactly once later, from any thread, or drops it unused once the session is
  // gone; calling it after the session ended does nothing.
  // (By value: a handler that pauses keeps it.)
  virtual bool pause_reading(std::function<void()> resume) {  // NOLINT(performance-unnecessary-value-param)
    return false;
  }

  // The rendering of a session failure in the session's end-of-session log records.
  // The default renders this library's errors as "Ssh(<debug>)".
  virtual std::string render_failure(const std::exception_ptr& failure) const;
};

}  // namespace kv::ssh
