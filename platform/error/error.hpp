// The one base of every platform library's failure: the layer it belongs to (the case
// of the binding's AddonError that reports it) and its debug rendering, made with the
// debug-rendering builder when the failure is made. what() is that rendering, unless
// the library gives a human text of its own.
// Thread-agnostic value type.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace kv::err {

// In the order of AddonError's cases. Node is the binding's own (a Node-API failure).
enum class Layer { Io, Ssh, SshKeys, AgentAuthError, Sftp, Socks, Http, Node };

// "Io", "Ssh", "SshKeys", ...
std::string_view layer_name(Layer layer);

class Error : public std::exception {
 public:
  // None for a value that its library carries inside an error of its own before the
  // failure leaves the library (a short read of the wire, a libcrypto failure, a key
  // encoding or format failure, a packet failure): one that escapes alone is a bug.
  std::optional<Layer> layer() const noexcept { return layer_; }
  // "KeepaliveTimeout", "ChannelOpenFailure(ConnectFailed)", "Os { code: 111, ... }".
  const std::string& debug() const noexcept { return debug_; }
  const char* what() const noexcept override { return (text_.empty() ? debug_ : text_).c_str(); }

 protected:
  Error(std::optional<Layer> layer, std::string debug, std::string text = {})
      : layer_(layer), debug_(std::move(debug)), text_(std::move(text)) {}

 private:
  std::optional<Layer> layer_;
  std::string debug_;
  std::string text_;  // what(), when it is not the rendering
};

}  // namespace kv::err
