// NodeError: the error value every JavaScript-facing operation ends with: a Node-API
// status, a reason, and optionally a JavaScript value that stands for the error itself
// (a value thrown or rejected by JavaScript). Also the status names that become an
// Error's `code`. Node-free: bodies on runtime workers build and throw NodeErrors too.
// Thread-agnostic value type; the JavaScript value it may hold is released on its
// JavaScript thread whichever thread drops the error.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace kelvane {

// The Node-API statuses 0 to 22 with their numbers; any other number is Unknown (1024).
enum class Status : int {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  Unknown = 1024,
};

// A Node-API status number as a Status: 0 to 22 unchanged, anything else Unknown.
Status status_from_number(int number);

// "InvalidArg", "GenericFailure", ...; "Unknown" for any number outside 0 to 22.
std::string_view status_name(Status status);

// A JavaScript value held by a reference (defined by the JavaScript side of the frame).
struct JsValueRef;

class NodeError : public std::exception {
 public:
  NodeError(Status status, std::string reason) : status_(status), reason_(std::move(reason)) {}
  NodeError(Status status, std::string reason, std::shared_ptr<JsValueRef> value)
      : status_(status), reason_(std::move(reason)), value_(std::move(value)) {}

  Status status() const { return status_; }
  const std::string& reason() const { return reason_; }
  const std::shared_ptr<JsValueRef>& value() const { return value_; }

  // The value it holds reaches JavaScript as it is, whatever it is. Without this only
  // an Error object does; any other value becomes a new Error made from status and
  // reason.
  NodeError& keep_value() {
    keep_value_ = true;
    return *this;
  }
  bool keeps_value() const { return keep_value_; }

  const char* what() const noexcept override { return reason_.c_str(); }

  // Error { status: GenericFailure, reason: "..." } (used inside log renderings).
  std::string debug() const;

 private:
  Status status_;
  std::string reason_;
  std::shared_ptr<JsValueRef> value_;
  bool keep_value_ = false;
};

}  // namespace kelvane
