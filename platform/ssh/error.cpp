/*
 * Builds the SSH library's Error values and their debug renderings. Each factory picks an
 * ErrorCode, and name_of supplies its name, which either stands alone, heads a tuple around an
 * inner rendering through wrap, or heads a record with named fields. session_failure turns stream
 * and packet-layer failures into this library's Error. render_failure renders any failure for log
 * records, passing it through session_failure first so that lower-layer failures appear in this
 * library's terms.
 */
#include "ssh/error.hpp"

#include "error/debug.hpp"
#include "ssh/packet_error.hpp"
#include "stream/byte_stream.hpp"

namespace kv::ssh {
namespace {

// Gives the name that heads every rendering; a value outside the listed enumerators falls out of
// the switch and is named Unknown.
std::string_view name_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::SendError: return "SendError";
    case ErrorCode::RecvError: return "RecvError";
    case ErrorCode::Inconsistent: return "Inconsistent";
    case ErrorCode::Disconnect: return "Disconnect";
    case ErrorCode::UnknownKey: return "UnknownKey";
    case ErrorCode::KeepaliveTimeout: return "KeepaliveTimeout";
    case ErrorCode::InactivityTimeout: return "InactivityTimeout";
    case ErrorCode::NotAuthenticated: return "NotAuthenticated";
    case ErrorCode::RequestDenied: return "RequestDenied";
    case ErrorCode::ChannelOpenFailure: return "ChannelOpenFailure";
    case ErrorCode::Keys: return "Keys";
    case ErrorCode::SshKey: return "SshKey";
    case ErrorCode::IO: return "IO";
    case ErrorCode::Join: return "Join";
    case ErrorCode::Identification: return "Identification";
    case ErrorCode::NoCommonAlgorithm: return "NoCommonAlgorithm";
    case ErrorCode::KexFailed: return "KexFailed";
    case ErrorCode::WrongServerSignature: return "WrongServerSignature";
    case ErrorCode::StrictKexViolation: return "StrictKexViolation";
    case ErrorCode::UnexpectedMessage: return "UnexpectedMessage";
    case ErrorCode::MalformedMessage: return "MalformedMessage";
    case ErrorCode::Crypto: return "Crypto";
    case ErrorCode::Protocol: return "Protocol";
    case ErrorCode::AlreadyAuthenticated: return "AlreadyAuthenticated";
    case ErrorCode::MessageTooLarge: return "MessageTooLarge";
  }
  return "Unknown";
}

// Nests the inner rendering under the code's name as a tuple, the form the header shows as
// ChannelOpenFailure(ConnectFailed) or IO(Kind(UnexpectedEof)).
std::string wrap(ErrorCode code, std::string_view inner) { return err::tuple(name_of(code), {inner}); }

}  // namespace

// Cases without data render as their bare name, so send_error() renders as SendError.
Error::Error(ErrorCode code) : Error(code, std::string(name_of(code))) {}

Error::Error(ErrorCode code, std::string debug) : err::Error(err::Layer::Ssh, std::move(debug)), code_(code) {}

Error Error::channel_open_failure(std::uint32_t reason_code, std::string_view description) {
  std::string reason;
  switch (reason_code) {
    case 1: reason = "AdministrativelyProhibited"; break;
    case 2: reason = "ConnectFailed"; break;
    case 3: reason = "UnknownChannelType"; break;
    case 4: reason = "ResourceShortage"; break;
    // Any code outside 1..4 keeps both the number and the server's quoted description, so code 7
    // becomes an Other record with code 7 and that description, wrapped under ChannelOpenFailure.
    default:
      reason = err::record("Other", {{"code", std::to_string(reason_code)}, {"reason", err::quote(description)}});
  }
  return Error(ErrorCode::ChannelOpenFailure, wrap(ErrorCode::ChannelOpenFailure, reason));
}

Error Error::keys(const std::string& key_error_debug) {
  return Error(ErrorCode::Keys, wrap(ErrorCode::Keys, key_error_debug));
}

Error Error::ssh_key(const std::string& key_format_error_debug) {
  return Error(ErrorCode::SshKey, wrap(ErrorCode::SshKey, key_format_error_debug));
}

Error Error::io(const err::IoError& e) { return Error(ErrorCode::IO, wrap(ErrorCode::IO, e.debug())); }

Error Error::identification(IdentificationProblem problem) {
  // Any problem other than TooLong or TooManyLines renders as Eof.
  std::string_view what = problem == IdentificationProblem::TooLong        ? "TooLong"
                          : problem == IdentificationProblem::TooManyLines ? "TooManyLines"
                                                                           : "Eof";
  return Error(ErrorCode::Identification, wrap(ErrorCode::Identification, what));
}

Error Error::no_common_algorithm(std::string_view kind, std::string_view ours, std::string_view theirs) {
  // Carries three values, so it uses a record with named fields instead of wrap; both name-lists
  // are quoted as they were sent.
  return Error(ErrorCode::NoCommonAlgorithm,
               err::record(name_of(ErrorCode::NoCommonAlgorithm),
                           {{"kind", kind}, {"ours", err::quote(ours)}, {"theirs", err::quote(theirs)}}));
}

Error Error::kex_failed(std::string_view reason) {
  return Error(ErrorCode::KexFailed, wrap(ErrorCode::KexFailed, err::quote(reason)));
}

Error Error::strict_kex_violation(std::uint8_t message) {
  return Error(ErrorCode::StrictKexViolation,
               err::record(name_of(ErrorCode::StrictKexViolation), {{"message", std::to_string(message)}}));
}

Error Error::unexpected_message(std::uint8_t message) {
  return Error(ErrorCode::UnexpectedMessage, wrap(ErrorCode::UnexpectedMessage, std::to_string(message)));
}

Error Error::malformed_message(std::uint8_t message) {
  return Error(ErrorCode::MalformedMessage, wrap(ErrorCode::MalformedMessage, std::to_string(message)));
}

Error Error::crypto(const std::string& packet_error_debug) {
  return Error(ErrorCode::Crypto, wrap(ErrorCode::Crypto, packet_error_debug));
}

// Both numbers are rendered in decimal, so a size of 40000 against a limit of 35000 gives a
// MessageTooLarge record with those two fields.
Error Error::message_too_large(std::size_t size, std::size_t limit) {
  const std::string s = std::to_string(size);
  const std::string l = std::to_string(limit);
  return Error(ErrorCode::MessageTooLarge,
               err::record(name_of(ErrorCode::MessageTooLarge), {{"size", s}, {"limit", l}}));
}

Error Error::protocol(std::string_view what) {
  return Error(ErrorCode::Protocol, wrap(ErrorCode::Protocol, err::quote(what)));
}

AgentAuthError AgentAuthError::key(std::string_view key_error_debug) {
  return AgentAuthError(Code::Key, err::tuple("Key", {key_error_debug}));
}

std::exception_ptr session_failure(std::exception_ptr failure) {
  // A null failure passes through as null, so callers can hand over a session that ended without
  // one.
  if (!failure) return failure;
  try {
    // Rethrowing is how the stored exception's type is tested; the first matching catch decides
    // the translation.
    std::rethrow_exception(failure);
  } catch (const stream::StreamError& e) {
    return std::make_exception_ptr(Error::io(e.error()));
  } catch (const PacketError& e) {
    return std::make_exception_ptr(Error::crypto(e.debug()));
  } catch (...) {
    // This library's Error, or any other type, comes back as the same pointer.
    return failure;
  }
}

std::string render_failure(const std::exception_ptr& failure) {
  // A session that ended without a failure renders as None.
  if (!failure) return "None";
  try {
    // Translating first makes stream and packet failures render as IO(...) or Crypto(...) under
    // the Ssh layer, not as their own types.
    std::rethrow_exception(session_failure(failure));
  } catch (const err::Error& e) {
    // An err::Error with no layer falls back to its what() text.
    if (const auto layer = e.layer()) return err::tuple(err::layer_name(*layer), {e.debug()});
    return e.what();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace kv::ssh
