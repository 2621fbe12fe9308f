// The connection layer of a client session (RFC 4254 and OpenSSH's extensions), sans
// I/O: the channel table and its ids, both windows and packet sizes, the rules for
// opening, confirming, refusing, ending and closing channels, the FIFO of global
// requests, and the policy for channels the server opens. Payloads in (on_message),
// messages out (the sink), deliveries out (on_message's result).
//
// Server-opened channels are accepted only when asked for: "x11" once X11 forwarding
// was requested on a channel of this session, "auth-agent@openssh.com" once agent
// forwarding was, "forwarded-tcpip" when its connected address and port name a remote
// forward that the server granted and that was not cancelled since (a forward asked
// for port 0 is named by the port the server bound). Any other is refused.
//
// Our receive window: each channel starts with `window_size`; once a message's data
// has been consumed (consumed()) and less than half of the window is left, it is opened
// to its full size again.
//
// The server's end of file ends its data: data or extended data after it, and a second
// end of file, are dropped (with a debug record), so that a channel's consumer and the
// events see data, one end of file, then the close.
//
// An UNIMPLEMENTED from the server for one of our messages that waits for an answer (see
// MessageSink::send_request) is that message's refusal: a global request fails, a
// channel open fails (UnknownChannelType), a channel request gets a failure notice.
// Every failure is thrown as Error; the engine must not be used after one.
// Not thread-safe: owned by the session, used on its executor's thread (a runtime worker).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <deque>

#include "ssh/channel_msg.hpp"
#include "ssh/connection_messages.hpp"
#include "ssh/message_sink.hpp"

namespace kv::ssh {

// The most data we put in one channel message, whatever the server allows (keeps our
// packets inside the 35000 bytes every implementation must take).
inline constexpr std::uint32_t kMaxDataPerMessage = 32768;

namespace delivery {
// Our open was confirmed or refused.
struct OpenConfirmed {
  ChannelId id;
  std::uint32_t window;
  std::uint32_t max_packet;
};
struct OpenFailed {
  ChannelId id;
  std::uint32_t reason;
  std::string description;
};
// The server opened a channel and it was accepted (confirmation sent): `open` holds
// its type and addresses.
struct ServerOpened {
  ChannelId id;
  conn::ChannelOpen open;
};
// The server opened a channel that was not asked for: refused (failure sent).
struct Refused {
  std::string type;
  std::string why;
};
// Data or extended data (`code` set) on a channel: for its queue and the data event.
// The bytes point into the payload given to on_message.
struct Data {
  ChannelId id;
  std::optional<std::uint32_t> code;
  std::span<const std::uint8_t> data;
};
struct Eof {
  ChannelId id;
};
// The server closed the channel: it has left the table (our CLOSE went out if it had
// not before).
struct Closed {
  ChannelId id;
};
// Something only for the channel's queue: a reply to a request, exit status, exit
// signal, a flow-control notice.
struct Notice {
  ChannelId id;
  ChannelMsg message;
};
// The server's window for the channel grew.
struct WindowGrown {
  ChannelId id;
};
// The answer to one of our global requests, in request order.
struct GlobalReply {
  std::uint64_t ticket;
  bool success;
  std::vector<std::uint8_t> data;
};
}  // namespace delivery

using ConnectionDelivery =
    std::variant<std::monostate, delivery::OpenConfirmed, delivery::OpenFailed, delivery::ServerOpened,
                 delivery::Refused, delivery::Data, delivery::Eof, delivery::Closed, delivery::Notice,
                 delivery::WindowGrown, delivery::GlobalReply>;

class ConnectionEngine {
 public:
  using Ticket = std::uint64_t;

  ConnectionEngine(MessageSink& sink, std::uint32_t window_size, std::uint32_t max_packet)
      : sink_(sink), window_size_(window_size), max_packet_(max_packet) {}

  // Channels and forwards may be asked for from now on.
  void set_authenticated() { authenticated_ = true; }
  bool authenticated() const { return authenticated_; }

  // Sends CHANNEL_OPEN and returns the new channel's id; its answer comes as
  // OpenConfirmed or OpenFailed. Throws Error NotAuthenticated before authentication.
  ChannelId open_channel(std::string_view type, std::span<const std::uint8_t> type_data);

  // Global requests with want-reply; the answer comes as GlobalReply with `ticket`.
  // Throw Error NotAuthenticated before authentication.
  void tcpip_forward(Ticket ticket, std::string_view address, std::uint32_t port);
  void cancel_tcpip_forward(Ticket ticket, std::string_view address, std::uint32_t port);
  // "keepalive@openssh.com": its answer is taken and not delivered.
  void keepalive();

  // Messages on an open channel. False (nothing sent) when the channel is not open, is
  // gone, or was closed by us; also for data and EOF after our EOF.
  bool channel_request(ChannelId id, std::string_view name, bool want_reply, std::span<const std::uint8_t> fields);
  bool eof(ChannelId id);
  bool close(ChannelId id);
  // Sends at most one data message with the first bytes of `data` (all of them fitting
  // the server's window and packet size and our cap) and returns their count: 0 while
  // the window is 0. nullopt: the channel can take no more data (gone, closed, or we sent
  // EOF).
  std::optional<std::size_t> data(ChannelId id, std::span<const std::uint8_t> data);
  // Whether a channel still takes data (open, no EOF or CLOSE from us).
  bool writable(ChannelId id) const;

  // `n` bytes of data on `id` were delivered (or dropped): re-opens our window when due.
  void consumed(ChannelId id, std::size_t n);

  // Messages 80 to 100. Throws Error: MalformedMessage, UnexpectedMessage (a reply with
  // no global request pending), Protocol (a second confirmation, a failure for an open
  // channel, a message for a channel not yet open).
  ConnectionDelivery on_message(std::span<const std::uint8_t> payload);
  // The server answered the request with this id (MessageSink::send_request) with
  // UNIMPLEMENTED: the refusal of whatever waits for it (nothing for an id no longer
  // waiting).
  ConnectionDelivery on_unimplemented(std::uint64_t request);

  // Channels in the table (opening or open).
  std::size_t channels() const { return channels_.size(); }
  bool has_channel(ChannelId id) const { return channels_.count(id) != 0; }

 private:
  struct Entry {
    std::uint32_t remote_id = 0;
    bool confirmed = false;
    std::uint32_t local_window = 0;   // what the server may still send
    std::uint32_t remote_window = 0;  // what we may still send
    std::uint32_t remote_max_packet = 0;
    bool eof_sent = false;
    bool close_sent = false;
    bool eof_received = false;
    std::uint64_t open_request = 0;      // our CHANNEL_OPEN, until it is answered
    std::deque<std::uint64_t> requests;  // our requests that want a reply, oldest first
  };
  struct Forward {
    std::string address;
    std::uint32_t port;        // as asked
    std::uint32_t bound_port;  // as the server bound it (port 0)
  };
  using Channels = std::map<ChannelId, Entry>;
  enum class PendingKind { Keepalive, Request, Forward, CancelForward };
  struct Pending {
    PendingKind kind;
    Ticket ticket;
    Forward forward;
    std::uint64_t request = 0;  // the sink's id of the message
  };

  ChannelId allocate_id();
  Entry* open_entry(ChannelId id);
  void send_channel(std::uint8_t message, const Entry& entry, std::span<const std::uint8_t> tail);
  // The entry leaves the table: nothing waits for the answers to its requests any more.
  void forget(Channels::iterator it);

  // on_message's handlers, one per message kind.
  ConnectionDelivery on_global_request(const conn::GlobalRequest& request);
  // REQUEST_SUCCESS (`success`) or REQUEST_FAILURE (null) for the oldest global request.
  ConnectionDelivery on_global_reply(std::uint8_t message, const conn::RequestSuccess* success);
  // The server granted `forward`: it joins the table by the port the reply names.
  void granted(Forward forward, std::span<const std::uint8_t> reply);
  ConnectionDelivery on_server_open(conn::ChannelOpen open);
  template <class M>
  ConnectionDelivery on_channel(M& message);
  ConnectionDelivery on_open_answer(Channels::iterator it, const conn::OpenConfirmation& c);
  ConnectionDelivery on_open_answer(Channels::iterator it, conn::OpenFailure& f);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::WindowAdjust& w);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::Data& d);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::ExtendedData& d);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::Eof& eof);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::Close& close);
  ConnectionDelivery on_open_channel(Channels::iterator it, conn::ChannelRequest& r);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::ChannelSuccess& reply);
  ConnectionDelivery on_open_channel(Channels::iterator it, const conn::ChannelFailure& reply);
  ConnectionDelivery on_request_reply(Channels::iterator it, ChannelMsg reply);
  // Whether the server's end of file came before this data or end of file (then dropped,
  // with a debug record naming `what`).
  static bool after_eof(Channels::const_iterator it, const char* what);
  std::optional<std::string> refusal(const conn::ChannelOpen& open) const;
  void global(Pending pending, std::string_view name, std::span<const std::uint8_t> data);

  MessageSink& sink_;
  std::uint32_t window_size_;
  std::uint32_t max_packet_;
  bool authenticated_ = false;
  bool x11_requested_ = false;
  bool agent_requested_ = false;
  Channels channels_;
  ChannelId next_id_ = 0;
  std::deque<Pending> globals_;
  std::vector<Forward> forwards_;
};

}  // namespace kv::ssh
