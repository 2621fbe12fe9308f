/*
 * Turns connection-protocol payloads into the typed ConnectionMessage variant, and builds the byte
 * strings we send. parse_connection_message reads the message number from the first byte and hands
 * the rest to parse through a wire::Reader. Any reader failure becomes MalformedMessage for that
 * number. Each builder starts a wire::Writer, usually with a message number, and chains its fields
 * in wire order; direct_tcpip_data and forward_data start without a number because they are bodies
 * placed inside another message.
 */
#include "ssh/connection_messages.hpp"

#include "ssh/error.hpp"
#include "wire/reader.hpp"
#include "wire/writer.hpp"

namespace kv::ssh {
namespace {

ConnectionMessage parse(std::uint8_t message, wire::Reader& r) {
  switch (message) {
    case kMsgGlobalRequest: {
      conn::GlobalRequest m;
      m.name = r.string();
      m.want_reply = r.boolean();
      // The request-specific data that follows is read and ignored; a reply for this request is
      // decided by the engine from the name alone.
      r.rest();
      return m;
    }
    // The success data is everything after the number, kept as a span into the payload.
    case kMsgRequestSuccess: return conn::RequestSuccess{r.rest()};
    case kMsgRequestFailure: return conn::RequestFailure{};
    case kMsgChannelOpen: {
      conn::ChannelOpen m;
      m.type = r.string();
      m.sender = r.u32();
      m.window = r.u32();
      m.max_packet = r.u32();
      // Only x11 and forwarded-tcpip have their type fields read. Other types keep empty addresses
      // and zero ports, and their bytes are skipped by rest().
      if (m.type == "x11") {
        m.originator_address = r.string();
        m.originator_port = r.u32();
      } else if (m.type == "forwarded-tcpip") {
        m.connected_address = r.string();
        m.connected_port = r.u32();
        m.originator_address = r.string();
        m.originator_port = r.u32();
      }
      r.rest();
      return m;
    }
    case kMsgChannelOpenConfirmation: {
      conn::OpenConfirmation m{};
      m.recipient = r.u32();
      m.sender = r.u32();
      m.window = r.u32();
      m.max_packet = r.u32();
      r.rest();
      return m;
    }
    case kMsgChannelOpenFailure: {
      conn::OpenFailure m;
      m.recipient = r.u32();
      m.reason = r.u32();
      m.description = r.string();
      // The language tag is read only when bytes remain, so a failure that ends after its
      // description still parses.
      if (!r.empty()) r.text();  // language tag
      return m;
    }
    case kMsgChannelWindowAdjust: {
      conn::WindowAdjust m{};
      m.recipient = r.u32();
      m.bytes = r.u32();
      return m;
    }
    case kMsgChannelData: {
      conn::Data m{};
      m.recipient = r.u32();
      // The data is a span into the payload, so it is valid only while that payload lives.
      m.data = r.bytes();
      return m;
    }
    case kMsgChannelExtendedData: {
      conn::ExtendedData m{};
      m.recipient = r.u32();
      m.code = r.u32();
      m.data = r.bytes();
      return m;
    }
    case kMsgChannelEof: return conn::Eof{r.u32()};
    case kMsgChannelClose: return conn::Close{r.u32()};
    case kMsgChannelRequest: {
      conn::ChannelRequest m;
      m.recipient = r.u32();
      m.type = r.string();
      m.want_reply = r.boolean();
      // Only exit-status, exit-signal and xon-xoff fill `message`. Any other type leaves it empty
      // and its fields are skipped.
      if (m.type == "exit-status") {
        m.message = msg::ExitStatus{r.u32()};
      } else if (m.type == "exit-signal") {
        msg::ExitSignal s;
        s.signal_name = r.string();
        s.core_dumped = r.boolean();
        s.error_message = r.string();
        // A missing language tag becomes an empty string rather than a malformed message.
        s.language_tag = r.empty() ? std::string() : r.string();
        m.message = std::move(s);
      } else if (m.type == "xon-xoff") {
        m.message = msg::XonXoff{r.boolean()};
      }
      r.rest();
      return m;
    }
    case kMsgChannelSuccess: return conn::ChannelSuccess{r.u32()};
    case kMsgChannelFailure: return conn::ChannelFailure{r.u32()};
    // Unlisted numbers, including 83 to 89, end here.
    default: throw Error::unexpected_message(message);
  }
}

}  // namespace

ConnectionMessage parse_connection_message(std::span<const std::uint8_t> payload) {
  // An empty payload has no number to name, so it is a protocol error rather than
  // MalformedMessage.
  if (payload.empty()) throw Error::protocol("empty payload");
  const std::uint8_t message = payload[0];
  // Only wire::Error is mapped. The UnexpectedMessage thrown by parse's default case passes
  // through unchanged.
  try {
    wire::Reader r(payload.subspan(1));
    return parse(message, r);
  } catch (const wire::Error&) {
    throw Error::malformed_message(message);
  }
}

std::vector<std::uint8_t> channel_open(std::string_view type, std::uint32_t sender, std::uint32_t window,
                                       std::uint32_t max_packet, std::span<const std::uint8_t> type_data) {
  wire::Writer w(kMsgChannelOpen);
  w.string(type).u32(sender).u32(window).u32(max_packet).raw(type_data);
  return w.take();
}

std::vector<std::uint8_t> direct_tcpip_data(std::string_view host, std::uint32_t port,
                                            std::string_view originator_address, std::uint32_t originator_port) {
  // Has no message number: this is the type_data given to channel_open for a direct-tcpip channel.
  wire::Writer w;
  w.string(host).u32(port).string(originator_address).u32(originator_port);
  return w.take();
}

std::vector<std::uint8_t> open_confirmation(std::uint32_t recipient, std::uint32_t sender, std::uint32_t window,
                                            std::uint32_t max_packet) {
  wire::Writer w(kMsgChannelOpenConfirmation);
  w.u32(recipient).u32(sender).u32(window).u32(max_packet);
  return w.take();
}

std::vector<std::uint8_t> open_failure(std::uint32_t recipient, std::uint32_t reason, std::string_view description) {
  wire::Writer w(kMsgChannelOpenFailure);
  // Ends with an empty language tag.
  w.u32(recipient).u32(reason).string(description).string("");
  return w.take();
}

std::vector<std::uint8_t> window_adjust(std::uint32_t recipient, std::uint32_t bytes) {
  wire::Writer w(kMsgChannelWindowAdjust);
  w.u32(recipient).u32(bytes);
  return w.take();
}

std::vector<std::uint8_t> channel_message(std::uint8_t message, std::uint32_t recipient,
                                          std::span<const std::uint8_t> tail) {
  wire::Writer w(message);
  w.u32(recipient).raw(tail);
  return w.take();
}

std::vector<std::uint8_t> global_request(std::string_view name, bool want_reply, std::span<const std::uint8_t> data) {
  wire::Writer w(kMsgGlobalRequest);
  w.string(name).boolean(want_reply).raw(data);
  return w.take();
}

std::vector<std::uint8_t> forward_data(std::string_view address, std::uint32_t port) {
  wire::Writer w;
  w.string(address).u32(port);
  return w.take();
}

// REQUEST_FAILURE carries no fields, only its number.
std::vector<std::uint8_t> request_failure() { return {kMsgRequestFailure}; }

std::vector<std::uint8_t> channel_failure(std::uint32_t recipient) {
  wire::Writer w(kMsgChannelFailure);
  w.u32(recipient);
  return w.take();
}

}  // namespace kv::ssh
