// The failure of a file operation: an I/O error, as a file's reader and writer report
// it (the Custom form around the SFTP failure):
//   a server status to a READ or WRITE   Custom { kind: Other, error: "<server's message>" }
//   a reply of the wrong type            Custom { kind: Other, error: "unexpected response packet" }
//   DATA longer than the READ asked for  Custom { kind: InvalidData, error: "server sent more data than the read asked
//   for" } a timeout                            Custom { kind: TimedOut, error: Timeout } any other SFTP failure Custom
//   { kind: Other, error: <its rendering> } no room for WRITE data               Custom { kind: InvalidInput, error:
//   "configured SFTP packet limit is too small for a write" }
// Thread-agnostic value type.
#pragma once

#include <string>
#include <string_view>

#include "error/error.hpp"
#include "error/io_error.hpp"
#include "sftp/error.hpp"

namespace kv::sftp {

class FileError : public err::Error {
 public:
  explicit FileError(err::IoError error)
      : err::Error(err::Layer::Io, error.debug(), error.display()), error_(std::move(error)) {}

  // An SFTP failure: TimedOut for Timeout, Other for the rest.
  static FileError from(const sftp::Error& e);
  // A plain text of the given kind.
  static FileError text(err::ErrorKind kind, std::string_view text);

  const err::IoError& error() const { return error_; }

 private:
  err::IoError error_;
};

}  // namespace kv::sftp
