// Connection-protocol messages (RFC 4254 and OpenSSH's extensions): parsing what the
// server sends (messages 80 to 100) and building what we send.
// Parsed views may point into the payload they were parsed from.
// Thread-agnostic: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ssh/channel_msg.hpp"

namespace kv::ssh {

inline constexpr std::uint8_t kMsgGlobalRequest = 80;
inline constexpr std::uint8_t kMsgRequestSuccess = 81;
inline constexpr std::uint8_t kMsgRequestFailure = 82;
inline constexpr std::uint8_t kMsgChannelOpen = 90;
inline constexpr std::uint8_t kMsgChannelOpenConfirmation = 91;
inline constexpr std::uint8_t kMsgChannelOpenFailure = 92;
inline constexpr std::uint8_t kMsgChannelWindowAdjust = 93;
inline constexpr std::uint8_t kMsgChannelData = 94;
inline constexpr std::uint8_t kMsgChannelExtendedData = 95;
inline constexpr std::uint8_t kMsgChannelEof = 96;
inline constexpr std::uint8_t kMsgChannelClose = 97;
inline constexpr std::uint8_t kMsgChannelRequest = 98;
inline constexpr std::uint8_t kMsgChannelSuccess = 99;
inline constexpr std::uint8_t kMsgChannelFailure = 100;

namespace conn {
struct GlobalRequest {
  std::string name;
  bool want_reply;
};
struct RequestSuccess {
  std::span<const std::uint8_t> data;
};
struct RequestFailure {};
// A channel the server opens. The fields of the known types are read: x11 (originator),
// forwarded-tcpip (connected, then originator); other types carry none.
struct ChannelOpen {
  std::string type;
  std::uint32_t sender;
  std::uint32_t window;
  std::uint32_t max_packet;
  std::string connected_address;
  std::uint32_t connected_port = 0;
  std::string originator_address;
  std::uint32_t originator_port = 0;
};
struct OpenConfirmation {
  std::uint32_t recipient, sender, window, max_packet;
};
struct OpenFailure {
  std::uint32_t recipient, reason;
  std::string description;
};
struct WindowAdjust {
  std::uint32_t recipient, bytes;
};
struct Data {
  std::uint32_t recipient;
  std::span<const std::uint8_t> data;
};
struct ExtendedData {
  std::uint32_t recipient, code;
  std::span<const std::uint8_t> data;
};
struct Eof {
  std::uint32_t recipient;
};
struct Close {
  std::uint32_t recipient;
};
// A request on a channel; `message` holds what the known ones carry (exit-status,
// exit-signal, xon-xoff).
struct ChannelRequest {
  std::uint32_t recipient;
  std::string type;
  bool want_reply;
  std::optional<ChannelMsg> message;
};
struct ChannelSuccess {
  std::uint32_t recipient;
};
struct ChannelFailure {
  std::uint32_t recipient;
};
}  // namespace conn

using ConnectionMessage =
    std::variant<conn::GlobalRequest, conn::RequestSuccess, conn::RequestFailure, conn::ChannelOpen,
                 conn::OpenConfirmation, conn::OpenFailure, conn::WindowAdjust, conn::Data, conn::ExtendedData,
                 conn::Eof, conn::Close, conn::ChannelRequest, conn::ChannelSuccess, conn::ChannelFailure>;

// Parses a message numbered 80 to 100. Throws Error MalformedMessage(n) for a message too
// short for its fields and UnexpectedMessage(n) for another number.
ConnectionMessage parse_connection_message(std::span<const std::uint8_t> payload);

std::vector<std::uint8_t> channel_open(std::string_view type, std::uint32_t sender, std::uint32_t window,
                                       std::uint32_t max_packet, std::span<const std::uint8_t> type_data);
std::vector<std::uint8_t> direct_tcpip_data(std::string_view host, std::uint32_t port,
                                            std::string_view originator_address, std::uint32_t originator_port);
std::vector<std::uint8_t> open_confirmation(std::uint32_t recipient, std::uint32_t sender, std::uint32_t window,
                                            std::uint32_t max_packet);
std::vector<std::uint8_t> open_failure(std::uint32_t recipient, std::uint32_t reason, std::string_view description);
std::vector<std::uint8_t> window_adjust(std::uint32_t recipient, std::uint32_t bytes);
// A channel message: the number, the recipient, then `tail` as is.
std::vector<std::uint8_t> channel_message(std::uint8_t message, std::uint32_t recipient,
                                          std::span<const std::uint8_t> tail);
std::vector<std::uint8_t> global_request(std::string_view name, bool want_reply, std::span<const std::uint8_t> data);
// The data of "tcpip-forward" and "cancel-tcpip-forward".
std::vector<std::uint8_t> forward_data(std::string_view address, std::uint32_t port);
std::vector<std::uint8_t> request_failure();
std::vector<std::uint8_t> channel_failure(std::uint32_t recipient);

// How many bytes the next data message may carry: the smallest of what is left, the
// server's window and the server's maximum packet size.
inline std::uint32_t next_data_chunk(std::size_t left, std::uint32_t window, std::uint32_t max_packet) {
  std::uint64_t n = left;
  if (n > window) n = window;
  if (n > max_packet) n = max_packet;
  return static_cast<std::uint32_t>(n);
}

}  // namespace kv::ssh
