#include "kelvane/frame/node_error.hpp"

#include <gtest/gtest.h>

namespace kelvane {
namespace {

TEST(NodeError, StatusNumbersAndNames) {
  const char* names[] = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
  };
  for (int n = 0; n <= 22; ++n) {
    EXPECT_EQ(static_cast<int>(status_from_number(n)), n);
    EXPECT_EQ(status_name(status_from_number(n)), names[n]);
  }
  for (int n : {23, 30, 1024, -1}) {
    EXPECT_EQ(status_from_number(n), Status::Unknown) << n;
    EXPECT_EQ(status_name(status_from_number(n)), "Unknown");
  }
  EXPECT_EQ(static_cast<int>(Status::Unknown), 1024);
}

TEST(NodeError, CarriesStatusAndWholeReason) {
  const std::string reason("Connection timeout\0tail", 23);
  NodeError e(Status::GenericFailure, reason);
  EXPECT_EQ(e.status(), Status::GenericFailure);
  EXPECT_EQ(e.reason(), reason);
  EXPECT_EQ(e.value(), nullptr);
  EXPECT_EQ(NodeError(Status::Closing, "a \"b\"").debug(), "Error { status: Closing, reason: \"a \\\"b\\\"\" }");
}

}  // namespace
}  // namespace kelvane
