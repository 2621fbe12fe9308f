/*
 * Checks how sftp Errors become FileErrors: a timeout maps to kind TimedOut, and other failures
 * map to Other with the sftp error's debug text nested inside. A plain text error is quoted in
 * debug and unquoted in display().
 */
#include "sftp/file_error.hpp"

#include <gtest/gtest.h>

namespace kv::sftp {
namespace {

TEST(FileError, SftpFailuresInTheCustomForm) {
  EXPECT_EQ(FileError::from(Error::timeout()).debug(), "Custom { kind: TimedOut, error: Timeout }");
  EXPECT_EQ(FileError::from(Error::limited("read limit reached")).debug(),
            "Custom { kind: Other, error: Limited(\"read limit reached\") }");
  Status s{4, StatusCode::Failure, "no", ""};
  EXPECT_EQ(FileError::from(Error::status(s)).debug(),
            "Custom { kind: Other, error: Status(Status { id: 4, status_code: Failure, error_message: \"no\", "
            "language_tag: \"\" }) }");
  EXPECT_EQ(FileError::text(err::ErrorKind::Other, "Permission denied").debug(),
            "Custom { kind: Other, error: \"Permission denied\" }");
  EXPECT_EQ(FileError::text(err::ErrorKind::Other, "Permission denied").error().display(), "Permission denied");
}

}  // namespace
}  // namespace kv::sftp
