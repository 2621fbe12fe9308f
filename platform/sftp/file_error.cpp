/*
 * Turns SFTP failures and plain texts into the Custom I/O error form; an SFTP failure keeps its
 * rendering and its display text.
 */
#include "sftp/file_error.hpp"

namespace kv::sftp {

FileError FileError::from(const sftp::Error& e) {
  const auto kind = e.kind() == sftp::Error::Kind::Timeout ? err::ErrorKind::TimedOut : err::ErrorKind::Other;
  return FileError(err::IoError::custom(kind, e.debug(), e.display()));
}

FileError FileError::text(err::ErrorKind kind, std::string_view text) {
  return FileError(err::IoError::custom_text(kind, text));
}

}  // namespace kv::sftp
