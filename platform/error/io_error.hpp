// The operating-system I/O error, with its kind and its four record forms:
//   Os      an errno from the system         Os { code: 111, kind: ConnectionRefused, message: "Connection refused" }
//   Custom  a library's error around another Custom { kind: Other, error: "early eof" }
//   Error   a fixed message                  Error { kind: InvalidInput, message: "..." }
//   Kind    only a kind                      Kind(UnexpectedEof)
// debug() gives that rendering; display() the human text ("Connection refused (os error 111)").
// Thread-agnostic value type.
#pragma once

#include <string>
#include <string_view>
#include <system_error>

namespace kv::err {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FilesystemQuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
  Uncategorized,
};

// The kind's name as it appears in renderings ("ConnectionRefused").
std::string_view kind_name(ErrorKind kind);
// The kind's human description ("connection refused").
std::string_view kind_description(ErrorKind kind);
// The kind an errno belongs to.
ErrorKind kind_of_errno(int code);

class IoError {
 public:
  enum class Form { Os, Custom, Error, Kind };

  // From an errno (errno itself when 0 is given is not meaningful; pass the code).
  static IoError os(int code);
  static IoError last_os_error();
  // From an Asio/std error code: system category codes become Os errors; eof
  // becomes Kind(UnexpectedEof); anything else a Custom with the code's message.
  static IoError from(const std::error_code& ec);
  // A library's error carried inside: inner_debug is its rendering, inner_display its text.
  static IoError custom(ErrorKind kind, std::string inner_debug, std::string inner_display);
  // A library's plain text error: rendered as a quoted string, displayed as is.
  static IoError custom_text(ErrorKind kind, std::string_view text);
  static IoError with_message(ErrorKind kind, std::string message);
  static IoError of_kind(ErrorKind kind);

  ErrorKind kind() const { return kind_; }

  std::string debug() const;
  std::string display() const;

 private:
  Form form_ = Form::Kind;
  ErrorKind kind_ = ErrorKind::Other;
  int code_ = 0;
  std::string text_;     // Error: the message; Custom: the inner rendering
  std::string display_;  // Custom: the inner display text
};

// The system's text for an errno ("Connection refused").
std::string errno_text(int code);

}  // namespace kv::err
