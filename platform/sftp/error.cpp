/*
 * Builds the two texts of an SFTP error, both chosen by its kind: a structured rendering made with
 * the shared err helpers, and a human display text. The constructor computes both once and hands
 * them to err::Error. Each factory fills only the field its kind uses and leaves the Status or the
 * text at its default. A bad message is an UnexpectedBehavior error whose text starts with a fixed
 * prefix; is_bad_message() and about() recognize it by that prefix alone.
 */
#include "sftp/error.hpp"

#include "error/debug.hpp"

namespace kv::sftp {

namespace {
// is_bad_message() tests for this prefix and about() strips exactly its length, so both depend on
// this one value.
constexpr std::string_view kBadMessage = "Bad message: ";
}  // namespace

std::string status_word(StatusCode code) {
  switch (code) {
    case StatusCode::Ok: return "Ok";
    case StatusCode::Eof: return "Eof";
    case StatusCode::NoSuchFile: return "NoSuchFile";
    case StatusCode::PermissionDenied: return "PermissionDenied";
    case StatusCode::Failure: return "Failure";
    case StatusCode::BadMessage: return "BadMessage";
    case StatusCode::NoConnection: return "NoConnection";
    case StatusCode::ConnectionLost: return "ConnectionLost";
    case StatusCode::OpUnsupported: return "OpUnsupported";
  }
  // A code outside the named ones, such as 11 from a later protocol version, falls through the
  // switch and is rendered by its number.
  return err::tuple("Unknown", {std::to_string(static_cast<std::uint32_t>(code))});
}

std::string Status::debug() const {
  const std::string id_text = std::to_string(id);
  const std::string message = err::quote(error_message);
  const std::string tag = err::quote(language_tag);
  return err::record(
      "Status",
      {{"id", id_text}, {"status_code", status_word(status_code)}, {"error_message", message}, {"language_tag", tag}});
}

namespace {

// Gives err::Error its debug text; the kind alone decides whether the status, the quoted text or
// neither appears.
std::string rendering(Error::Kind kind, const Status& status, const std::string& text) {
  using Kind = Error::Kind;
  switch (kind) {
    case Kind::Status: return err::tuple("Status", {status.debug()});
    case Kind::IO: return err::tuple("IO", {err::quote(text)});
    case Kind::Timeout: return "Timeout";
    case Kind::Limited: return err::tuple("Limited", {err::quote(text)});
    case Kind::UnexpectedPacket: return "UnexpectedPacket";
    case Kind::UnexpectedBehavior: return err::tuple("UnexpectedBehavior", {err::quote(text)});
  }
  // Reached only for a Kind value outside the enumerators, which is rendered like
  // UnexpectedPacket.
  return "UnexpectedPacket";
}

std::string display_text(Error::Kind kind, const Status& status, const std::string& text) {
  using Kind = Error::Kind;
  switch (kind) {
    // Shows the code word and the server's message, e.g. "NoSuchFile: No such file"; the id and
    // language tag are left out.
    case Kind::Status: return status_word(status.status_code) + ": " + status.error_message;
    case Kind::IO: return "I/O: " + text;
    case Kind::Timeout: return "Timeout";
    case Kind::Limited: return "Limited: " + text;
    case Kind::UnexpectedPacket: return "Unexpected packet";
    case Kind::UnexpectedBehavior: return "Unexpected behavior: " + text;
  }
  return "Unexpected packet";
}

}  // namespace

Error::Error(Kind kind, Status status, std::string text)
    : err::Error(err::Layer::Sftp, rendering(kind, status, text), display_text(kind, status, text)),
      kind_(kind),
      status_(std::move(status)),
      text_(std::move(text)) {}

Error Error::status(Status status) { return Error(Kind::Status, std::move(status), {}); }
Error Error::io(std::string text) { return Error(Kind::IO, {}, std::move(text)); }
Error Error::timeout() { return Error(Kind::Timeout, {}, {}); }
Error Error::limited(std::string text) { return Error(Kind::Limited, {}, std::move(text)); }
Error Error::unexpected_packet() { return Error(Kind::UnexpectedPacket, {}, {}); }
Error Error::unexpected_behavior(std::string text) { return Error(Kind::UnexpectedBehavior, {}, std::move(text)); }
Error Error::bad_message(std::string_view detail) {
  return unexpected_behavior(std::string(kBadMessage).append(detail));
}
Error Error::from_wire(const wire::Error& e) {
  // Any wire failure other than truncation uses its own what() text as the detail.
  if (e.kind() != wire::Error::Kind::Truncated) return bad_message(e.what());
  return bad_message("only " + std::to_string(e.remaining()) + " bytes remaining, but " +
                     std::to_string(e.requested()) + " requested");
}

bool Error::is_bad_message() const {
  return kind_ == Kind::UnexpectedBehavior && std::string_view(text_).starts_with(kBadMessage);
}

std::string Error::display() const { return display_text(kind_, status_, text_); }

Error Error::about(std::string_view what) const {
  if (!is_bad_message()) return *this;
  // Keeps the detail after the prefix and puts `what` in front: "Bad message: x" about "STAT"
  // becomes "Bad message: STAT: x". Any other error is returned unchanged.
  return bad_message(std::string(what) + ": " + text_.substr(kBadMessage.size()));
}

}  // namespace kv::sftp
