// AddonError: the one error type of kelvane's own operations. Each variant wraps one
// failure of the layer it names; we keep the wrapped value's debug rendering, which is
// all that ever reaches JavaScript or the log. Bodies and synchronous members let the
// platform libraries' errors (each a kv::err::Error, which names its layer) escape as
// they are: the call boundary and the promise bridge make each the AddonError of its
// layer (as_addon_error) and turn that into a NodeError with to_js_error(), in one place.
//
// Panic: a broken invariant. An escaping Panic built from a string literal rejects with
// that text; any other exception escaping a body rejects with "Panic in async function".
// Thread-agnostic value types.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "kelvane/frame/node_error.hpp"

namespace kelvane {

class AddonError : public std::exception {
 public:
  using Kind = kv::err::Layer;

  // A failure of the given layer (not Node), by the wrapped value's debug rendering.
  AddonError(Kind kind, std::string wrapped_debug);
  // The Node variant.
  explicit AddonError(NodeError error);

  Kind kind() const { return kind_; }
  // The wrapped value's rendering ("Os { code: 111, ... }"); for Node, its NodeError's.
  const std::string& wrapped_debug() const { return wrapped_; }
  const std::optional<NodeError>& node_error() const { return node_; }

  // "Io(Os { ... })"; the alternate form puts the wrapped value on its own line:
  // "Io(\n    Os { ... },\n)".
  std::string debug(bool alternate = false) const;

  // The NodeError JavaScript sees: GenericFailure with the wrapped rendering alone,
  // or the wrapped NodeError unchanged.
  NodeError to_js_error() const&;
  NodeError to_js_error() &&;

  const char* what() const noexcept override { return wrapped_.c_str(); }

 private:
  Kind kind_;
  std::string wrapped_;
  std::optional<NodeError> node_;
};

class Panic : public std::exception {
 public:
  // A fixed text: it reaches JavaScript as is.
  template <std::size_t N>
  explicit Panic(const char (&literal)[N]) : text_(literal), literal_(true) {}
  // A text assembled at run time: JavaScript sees "Panic in async function".
  explicit Panic(std::string text) : text_(std::move(text)), literal_(false) {}

  bool is_literal() const { return literal_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
  bool literal_;
};

// The AddonError a failure stands for: an AddonError as is, a NodeError as Node, and a
// platform library's error as the variant of its layer. Anything else has none (a
// platform value without a layer included): it is a panic.
std::optional<AddonError> as_addon_error(const std::exception_ptr& failure);

// The NodeError a failure escaping a body (or a member) becomes: its AddonError's
// to_js_error(), a Panic from a literal with its text, and anything else `panic_text`.
NodeError error_from_exception(std::exception_ptr failure, const char* panic_text = "Panic in async function");

// A failure as log records show it: its AddonError's debug rendering
// ("Ssh(KeepaliveTimeout)"), or the text its NodeError would have.
std::string failure_debug(const std::exception_ptr& failure);

}  // namespace kelvane
