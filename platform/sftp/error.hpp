// The SFTP client's failure value, thrown as an exception that carries it. debug() gives
// the rendering that reaches JavaScript, built with the shared rendering builder:
//   Status(Status { id: 7, status_code: NoSuchFile, error_message: "No such file", language_tag: "" })
//   IO("...")   Timeout   Limited("...")   UnexpectedPacket   UnexpectedBehavior("...")
// Thread-agnostic value types.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "wire/error.hpp"

namespace kv::sftp {

// The SSH_FXP_STATUS codes of SFTP version 3. A server may send a code of a later
// version (ProFTPD: 9 for an invalid handle, 11 for an existing file); it is kept as its
// number.
enum class StatusCode : std::uint32_t {
  Ok = 0,
  Eof = 1,
  NoSuchFile = 2,
  PermissionDenied = 3,
  Failure = 4,
  BadMessage = 5,
  NoConnection = 6,
  ConnectionLost = 7,
  OpUnsupported = 8,
};

// "Ok", "Eof", "NoSuchFile", ...; a code above 8: "Unknown(11)".
std::string status_word(StatusCode code);

// A server's SSH_FXP_STATUS.
struct Status {
  std::uint32_t id = 0;
  StatusCode status_code = StatusCode::Ok;
  std::string error_message;
  std::string language_tag;

  // Status { id: 3, status_code: Eof, error_message: "...", language_tag: "..." }
  // Status { id: 4, status_code: Unknown(11), error_message: "...", language_tag: "..." }
  std::string debug() const;
};

class Error : public err::Error {
 public:
  enum class Kind { Status, IO, Timeout, Limited, UnexpectedPacket, UnexpectedBehavior };

  static Error status(Status status);
  static Error io(std::string text);
  static Error timeout();
  static Error limited(std::string text);
  static Error unexpected_packet();
  static Error unexpected_behavior(std::string text);
  // Bytes from the server that cannot be decoded: UnexpectedBehavior("Bad message: " +
  // detail).
  static Error bad_message(std::string_view detail);
  // A reply that ran short: UnexpectedBehavior("Bad message: only 3 bytes remaining, but
  // 8 requested").
  static Error from_wire(const wire::Error& e);

  Kind kind() const { return kind_; }
  // The text of IO, Limited and UnexpectedBehavior.
  const std::string& text() const { return text_; }
  // Whether it is a bad_message(): the server answered, with bytes that cannot be decoded.
  bool is_bad_message() const;
  // The same bad message, said of `what`: "Bad message: <what>: <detail>".
  Error about(std::string_view what) const;

  // A human text ("Timeout", "Limited: packet exceeds server limit", ...); also what().
  std::string display() const;

 private:
  Error(Kind kind, Status status, std::string text);
  Kind kind_;
  Status status_;
  std::string text_;
};

}  // namespace kv::sftp
