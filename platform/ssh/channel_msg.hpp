// What a channel's incoming queue carries: the server's messages on that channel, in
// the order they arrived. Thread-agnostic value types.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kv::ssh {

// The channel's local id: the key by which events and the JavaScript side name it.
using ChannelId = std::uint32_t;

namespace msg {
// The server accepted our open: first message on the queue of a channel we open.
struct OpenConfirmation {
  ChannelId id;
  std::uint32_t remote_window;
  std::uint32_t remote_max_packet;
};
// The server refused our open (reason code and description, RFC 4254 5.1).
struct OpenFailure {
  std::uint32_t reason_code;
  std::string description;
};
struct Data {
  std::vector<std::uint8_t> data;
};
struct ExtendedData {
  std::uint32_t code;  // 1 is standard error
  std::vector<std::uint8_t> data;
};
struct Eof {};
struct Close {};
// Replies to our channel requests that asked for one, in request order.
struct Success {};
struct Failure {};
struct ExitStatus {
  std::uint32_t status;
};
struct ExitSignal {
  std::string signal_name;
  bool core_dumped;
  std::string error_message;
  std::string language_tag;
};
// The server's "xon-xoff" flow-control notice.
struct XonXoff {
  bool client_can_do;
};
}  // namespace msg

using ChannelMsg = std::variant<msg::OpenConfirmation, msg::OpenFailure, msg::Data, msg::ExtendedData, msg::Eof,
                                msg::Close, msg::Success, msg::Failure, msg::ExitStatus, msg::ExitSignal, msg::XonXoff>;

}  // namespace kv::ssh
