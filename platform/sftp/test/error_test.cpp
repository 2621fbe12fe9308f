/*
 * Pins the debug rendering of each sftp Error kind and the names of status codes. Quotes,
 * backslashes and newlines in message text are escaped, and unknown codes render by number.
 */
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

TEST(SftpError, StatusWordsCoverTheVersion3CodesAndCarryOthersAsNumbers) {
  const char* words[] = {"Ok",         "Eof",          "NoSuchFile",     "PermissionDenied", "Failure",
                         "BadMessage", "NoConnection", "ConnectionLost", "OpUnsupported"};
  // Codes 0 to 8 are the version 3 codes, each with its own name; 9 and the largest u32 fall
  // outside them and render as Unknown with the decimal value.
  for (std::uint32_t code = 0; code < 9; ++code) EXPECT_EQ(status_word(static_cast<StatusCode>(code)), words[code]);
  EXPECT_EQ(status_word(static_cast<StatusCode>(9)), "Unknown(9)");
  EXPECT_EQ(status_word(static_cast<StatusCode>(0xffffffff)), "Unknown(4294967295)");
  // An unknown code inside a Status renders in the same Unknown(n) form.
  Status s{4, static_cast<StatusCode>(11), "File already exists", "en-US"};
  EXPECT_EQ(Error::status(s).debug(),
            "Status(Status { id: 4, status_code: Unknown(11), error_message: \"File already exists\", "
            "language_tag: \"en-US\" })");
}

}  // namespace
}  // namespace kv::sftp
