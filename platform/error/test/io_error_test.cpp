/*
 * Pins down IoError's renderings and its kind mapping: the Os form's debug and display text, the
 * exact strings of the other three forms, errno-to-kind lookups, and that a system-category
 * std::error_code converts to the same Os error as os().
 */
#include "error/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace kv::err {

TEST(IoError, OsFormCarriesErrnoKindAndSystemText) {
  const auto e = IoError::os(ECONNREFUSED);
  EXPECT_EQ(e.kind(), ErrorKind::ConnectionRefused);
  // The expected text hard-codes code 111 and the system's message, so this case holds only where
  // ECONNREFUSED is 111 and errno_text gives that wording.
  EXPECT_EQ(e.debug(), "Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }");
  EXPECT_EQ(e.display(), "Connection refused (os error 111)");
}

TEST(IoError, OtherForms) {
  EXPECT_EQ(IoError::custom_text(ErrorKind::UnexpectedEof, "early eof").debug(),
            "Custom { kind: UnexpectedEof, error: \"early eof\" }");
  EXPECT_EQ(IoError::custom_text(ErrorKind::UnexpectedEof, "early eof").display(), "early eof");
  // custom places inner_debug in debug unquoted, whereas custom_text quotes its text.
  EXPECT_EQ(IoError::custom(ErrorKind::TimedOut, "Timeout", "timeout").debug(),
            "Custom { kind: TimedOut, error: Timeout }");
  const auto msg = IoError::with_message(ErrorKind::InvalidInput, "path must be shorter than SUN_LEN");
  EXPECT_EQ(msg.debug(), "Error { kind: InvalidInput, message: \"path must be shorter than SUN_LEN\" }");
  EXPECT_EQ(msg.display(), "path must be shorter than SUN_LEN");
  EXPECT_EQ(IoError::of_kind(ErrorKind::WriteZero).debug(), "Kind(WriteZero)");
  EXPECT_EQ(IoError::of_kind(ErrorKind::UnexpectedEof).display(), "unexpected end of file");
}

TEST(IoError, ErrnoKinds) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // EPERM shares PermissionDenied with EACCES, and EPROTO, which has no kind of its own, falls to
  // Uncategorized.
  const Case cases[] = {
      {ENOENT, ErrorKind::NotFound},     {EACCES, ErrorKind::PermissionDenied}, {EPERM, ErrorKind::PermissionDenied},
      {EPIPE, ErrorKind::BrokenPipe},    {ETIMEDOUT, ErrorKind::TimedOut},      {EAGAIN, ErrorKind::WouldBlock},
      {EINVAL, ErrorKind::InvalidInput}, {ENOTCONN, ErrorKind::NotConnected},   {EPROTO, ErrorKind::Uncategorized}};
  for (const auto& c : cases) EXPECT_EQ(kind_of_errno(c.code), c.kind) << c.code;
}

TEST(IoError, FromErrorCode) {
  EXPECT_EQ(IoError::from(std::error_code(ECONNRESET, std::system_category())).debug(),
            IoError::os(ECONNRESET).debug());
}

}  // namespace kv::err
