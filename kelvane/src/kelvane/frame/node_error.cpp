/*
 * Turns Node-API status numbers into Status values and their names, and renders a NodeError as a
 * log record built from that name and its quoted reason.
 */
#include "kelvane/frame/node_error.hpp"

#include "error/debug.hpp"

namespace kelvane {

Status status_from_number(int number) {
  // Numbers 0 to 22 map one to one onto the enum, so 15 becomes QueueFull, while 23 or -1 becomes
  // Unknown.
  if (number >= 0 && number <= 22) return static_cast<Status>(number);
  return Status::Unknown;
}

std::string_view status_name(Status status) {
  static constexpr std::string_view kNames[] = {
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
  // kNames is indexed by the status number, so its entries must stay in enum order; Unknown (1024)
  // falls outside the range and gets "Unknown".
  const int n = static_cast<int>(status);
  if (n >= 0 && n <= 22) return kNames[n];
  return "Unknown";
}

std::string NodeError::debug() const {
  return kv::err::record("Error", {{"status", status_name(status_)}, {"reason", kv::err::quote(reason_)}});
}

}  // namespace kelvane
