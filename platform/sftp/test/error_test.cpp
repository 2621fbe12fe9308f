#include "sftp/error.hpp"

#include <gtest/gtest.h>

namespace kv::sftp {
namespace {

TEST(SftpError, RendersEveryVariant) {
  Status s{7, StatusCode::NoSuchFile, "No \"such\" file\n", "en"};
  EXPECT_EQ(Error::status(s).debug(),
            "Status(Status { id: 7, status_code: NoSuchFile, error_message: \"No \\\"such\\\" file\\n\", "
            "language_tag: \"en\" })");
  EXPECT_EQ(Error::io("broken").debug(), "IO(\"broken\")");
  EXPECT_EQ(Error::timeout().debug(), "Timeout");
  EXPECT_EQ(Error::limited("packet exceeds server limit").debug(), "Limited(\"packet exceeds server limit\")");
  EXPECT_EQ(Error::unexpected_packet().debug(), "UnexpectedPacket");
  EXPECT_EQ(Error::unexpected_behavior("sender dropped").debug(), "UnexpectedBehavior(\"sender dropped\")");
}

TEST(SftpError, StatusWordsCoverTheVersion3Codes) {
  const char* words[] = {"Ok",         "Eof",          "NoSuchFile",     "PermissionDenied", "Failure",
                         "BadMessage", "NoConnection", "ConnectionLost", "OpUnsupported"};
  for (std::uint32_t code = 0; code < 9; ++code) {
    ASSERT_TRUE(status_code_from(code));
    EXPECT_EQ(status_word(*status_code_from(code)), words[code]);
  }
  EXPECT_FALSE(status_code_from(9));
  EXPECT_FALSE(status_code_from(0xffffffff));
}

}  // namespace
}  // namespace kv::sftp
