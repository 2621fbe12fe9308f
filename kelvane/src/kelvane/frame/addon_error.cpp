/*
 * Wraps failures in AddonError, which holds a layer kind, a debug text and, for Node failures, the
 * original NodeError, then turns any caught exception into the NodeError given to JavaScript. A
 * wrapped NodeError passes through unchanged, and everything else becomes GenericFailure.
 */
#include "kelvane/frame/addon_error.hpp"

namespace kelvane {

AddonError::AddonError(Kind kind, std::string wrapped_debug) : kind_(kind), wrapped_(std::move(wrapped_debug)) {}

AddonError::AddonError(NodeError error) : kind_(Kind::Node), wrapped_(error.debug()), node_(std::move(error)) {}

// For the wrapped text "a\nb", the plain form is the layer name, then "(a\nb)", and the alternate
// form is the layer name, then "(\n    a\n    b,\n)".
std::string AddonError::debug(bool alternate) const {
  std::string out(kv::err::layer_name(kind_));
  if (!alternate) {
    out += '(';
    out += wrapped_;
    out += ')';
    return out;
  }
  out += "(\n";
  // Nested lines of a multi-line rendering are indented along with the first.
  std::string_view rest = wrapped_;
  // The body runs at least once, so empty text still gives one indented empty line.
  while (true) {
    const auto nl = rest.find('\n');
    out += "    ";
    out += rest.substr(0, nl);
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  out += ",\n)";
  return out;
}

NodeError AddonError::to_js_error() const& {
  if (node_) return *node_;
  return NodeError(Status::GenericFailure, wrapped_);
}

NodeError AddonError::to_js_error() && {
  if (node_) return std::move(*node_);
  return NodeError(Status::GenericFailure, std::move(wrapped_));
}

// AddonError is caught before NodeError, and library errors with no layer or unknown exceptions
// give nullopt.
std::optional<AddonError> as_addon_error(const std::exception_ptr& failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const AddonError& e) {
    return e;
  } catch (const NodeError& e) {
    return AddonError(e);
  } catch (const kv::err::Error& e) {
    if (const auto layer = e.layer()) return AddonError(*layer, e.debug());
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

// A null failure falls back to the panic text, and a Panic shows its own message only when it is
// literal.
NodeError error_from_exception(std::exception_ptr failure, const char* panic_text) {
  if (!failure) return NodeError(Status::GenericFailure, panic_text);
  if (auto error = as_addon_error(failure)) return std::move(*error).to_js_error();
  try {
    std::rethrow_exception(std::move(failure));
  } catch (const Panic& e) {
    return NodeError(Status::GenericFailure, e.is_literal() ? e.what() : panic_text);
  } catch (...) {
    return NodeError(Status::GenericFailure, panic_text);
  }
}

std::string failure_debug(const std::exception_ptr& failure) {
  if (auto error = as_addon_error(failure)) return error->debug();
  return error_from_exception(failure).reason();
}

}  // namespace kelvane
