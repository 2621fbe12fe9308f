/*
 * Tests the Status enum against the Node-API header: each value, name and lookup from a raw
 * number. Statuses from napi_cannot_run_js on, and numbers Node-API never returns, map to Unknown,
 * which is 1024. NodeError must keep its status and its whole reason. Its debug text quotes the
 * reason with escaped quotes.
 */
#include "kelvane/frame/node_error.hpp"

#include <gtest/gtest.h>
#include <js_native_api_types.h>

#include <iterator>
#include <string_view>

namespace kelvane {
namespace {

// Each status against the Node-API header's own value; its name is the enumerator's.
TEST(NodeError, StatusNumbersAndNamesFollowNodeApi) {
// Pairs one of our enumerators with its napi_status and stringizes our enumerator as the expected
// name.
#define KV_STATUS(ours, theirs) \
  { Status::ours, theirs, #ours }
  const struct {
    Status status;
    napi_status napi;
    std::string_view name;
  } statuses[] = {
      KV_STATUS(Ok, napi_ok),
      KV_STATUS(InvalidArg, napi_invalid_arg),
      KV_STATUS(ObjectExpected, napi_object_expected),
      KV_STATUS(StringExpected, napi_string_expected),
      KV_STATUS(NameExpected, napi_name_expected),
      KV_STATUS(FunctionExpected, napi_function_expected),
      KV_STATUS(NumberExpected, napi_number_expected),
      KV_STATUS(BooleanExpected, napi_boolean_expected),
      KV_STATUS(ArrayExpected, napi_array_expected),
      KV_STATUS(GenericFailure, napi_generic_failure),
      KV_STATUS(PendingException, napi_pending_exception),
      KV_STATUS(Cancelled, napi_cancelled),
      KV_STATUS(EscapeCalledTwice, napi_escape_called_twice),
      KV_STATUS(HandleScopeMismatch, napi_handle_scope_mismatch),
      KV_STATUS(CallbackScopeMismatch, napi_callback_scope_mismatch),
      KV_STATUS(QueueFull, napi_queue_full),
      KV_STATUS(Closing, napi_closing),
      KV_STATUS(BigintExpected, napi_bigint_expected),
      KV_STATUS(DateExpected, napi_date_expected),
      KV_STATUS(ArrayBufferExpected, napi_arraybuffer_expected),
      KV_STATUS(DetachableArraybufferExpected, napi_detachable_arraybuffer_expected),
      KV_STATUS(WouldDeadlock, napi_would_deadlock),
      KV_STATUS(NoExternalBuffersAllowed, napi_no_external_buffers_allowed),
  };
#undef KV_STATUS
  // Every status before napi_cannot_run_js, in the header's order.
  ASSERT_EQ(std::size(statuses), static_cast<std::size_t>(napi_cannot_run_js));
  // n walks 0, 1, 2 and so on, so the table must list the header's values in order with no gaps.
  // Each entry must then equal its napi value, round-trip through status_from_number, and carry
  // its own name.
  for (int n = 0; const auto& s : statuses) {
    EXPECT_EQ(static_cast<int>(s.napi), n++) << s.name;
    EXPECT_EQ(static_cast<int>(s.status), static_cast<int>(s.napi)) << s.name;
    EXPECT_EQ(status_from_number(s.napi), s.status) << s.name;
    EXPECT_EQ(status_name(s.status), s.name);
  }
  // Statuses newer than these, and numbers Node-API never returns, are Unknown (1024).
  for (int n : {static_cast<int>(napi_cannot_run_js), 30, 1024, -1}) {
    // napi_cannot_run_js, 30, 1024 itself and -1 all map to Unknown: a raw 1024 is not taken as a
    // known status.
    EXPECT_EQ(status_from_number(n), Status::Unknown) << n;
    EXPECT_EQ(status_name(status_from_number(n)), "Unknown");
  }
  EXPECT_EQ(static_cast<int>(Status::Unknown), 1024);
}

TEST(NodeError, CarriesStatusAndWholeReason) {
  // The length 23 includes the embedded NUL and "tail", so the reason must be stored whole, not
  // cut at the NUL.
  const std::string reason("Connection timeout\0tail", 23);
  NodeError e(Status::GenericFailure, reason);
  EXPECT_EQ(e.status(), Status::GenericFailure);
  EXPECT_EQ(e.reason(), reason);
  // A NodeError built from a status and text holds no JavaScript value.
  EXPECT_EQ(e.value(), nullptr);
  // Quotes inside the reason are escaped with a backslash in the debug text.
  EXPECT_EQ(NodeError(Status::Closing, "a \"b\"").debug(), "Error { status: Closing, reason: \"a \\\"b\\\"\" }");
}

}  // namespace
}  // namespace kelvane
