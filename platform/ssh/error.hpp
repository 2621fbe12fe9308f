// The SSH library's failure value, thrown as an exception that carries it. debug()
// gives the rendering that reaches JavaScript ("SendError", "ChannelOpenFailure(ConnectFailed)",
// "IO(Kind(UnexpectedEof))", ...), built with the shared rendering builder.
// Thread-agnostic value types.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "error/error.hpp"
#include "error/io_error.hpp"

namespace kv::ssh {

enum class ErrorCode {
  SendError,             // the session no longer takes requests (it has ended)
  RecvError,             // the session ended while a keyboard-interactive call waited
  Inconsistent,          // the session dropped a question without answering it
  Disconnect,            // the session ended (or dropped the request) before an answer
  UnknownKey,            // the handler refused the server's host key
  KeepaliveTimeout,      // the server stayed silent for too many keepalive intervals
  InactivityTimeout,     // nothing was sent or received for the configured time
  NotAuthenticated,      // a channel or forward was asked for before authentication
  RequestDenied,         // the server refused a global request
  ChannelOpenFailure,    // the server refused to open a channel: ChannelOpenFailure(<reason>)
  Keys,                  // a key failure: Keys(<key error>)
  SshKey,                // a key-format failure: SshKey(<key-format error>)
  IO,                    // the stream failed: IO(<I/O error>)
  Join,                  // the session task was destroyed before it could report
  Identification,        // the server's identification was unusable: Identification(TooLong | TooManyLines | Eof)
  NoCommonAlgorithm,     // NoCommonAlgorithm { kind: Cipher, ours: "...", theirs: "..." }
  KexFailed,             // the key exchange failed: KexFailed("<reason>")
  WrongServerSignature,  // the host key's signature over the exchange hash did not verify
  StrictKexViolation,    // StrictKexViolation { message: <number> }
  UnexpectedMessage,     // UnexpectedMessage(<number>)
  MalformedMessage,      // MalformedMessage(<number>)
  Crypto,                // the packet layer or key-exchange math failed: Crypto(<crypto error>),
                         // e.g. Crypto(PacketAuth) for a packet whose MAC did not verify
  Protocol,              // another protocol violation by the server: Protocol("<what>")
  AlreadyAuthenticated,  // an authentication request after the user was authenticated
  MessageTooLarge,       // a request too large for one packet: MessageTooLarge { size: N, limit: M }
};

// The reason code of a refused channel open (RFC 4254 5.1).
enum class OpenFailureReason : std::uint32_t {
  AdministrativelyProhibited = 1,
  ConnectFailed = 2,
  UnknownChannelType = 3,
  ResourceShortage = 4,
};

class Error : public err::Error {
 public:
  // Cases without data (SendError ... Join, WrongServerSignature).
  explicit Error(ErrorCode code);

  static Error send_error() { return Error(ErrorCode::SendError); }
  static Error recv_error() { return Error(ErrorCode::RecvError); }
  static Error inconsistent() { return Error(ErrorCode::Inconsistent); }
  static Error disconnect() { return Error(ErrorCode::Disconnect); }
  // From the server's open-failure message: codes 1..4 by name, any other as
  // Other { code: N, reason: "<description>" }.
  static Error channel_open_failure(std::uint32_t reason_code, std::string_view description);
  // The key library's errors, given by their renderings.
  static Error keys(const std::string& key_error_debug);
  static Error ssh_key(const std::string& key_format_error_debug);
  static Error io(const err::IoError& e);
  enum class IdentificationProblem { TooLong, TooManyLines, Eof };
  static Error identification(IdentificationProblem problem);
  // kind: Kex, HostKey, Cipher, Mac, Compression; the two name-lists as sent.
  static Error no_common_algorithm(std::string_view kind, std::string_view ours, std::string_view theirs);
  static Error kex_failed(std::string_view reason);
  static Error strict_kex_violation(std::uint8_t message);
  static Error unexpected_message(std::uint8_t message);
  static Error malformed_message(std::uint8_t message);
  // The packet layer's failures (packet_error.hpp), by their rendering.
  static Error crypto(const std::string& packet_error_debug);
  static Error protocol(std::string_view what);
  static Error message_too_large(std::size_t size, std::size_t limit);

  ErrorCode code() const { return code_; }

 private:
  Error(ErrorCode code, std::string debug);

  ErrorCode code_;
};

// The failure of a public-key authentication whose signatures an external signer (an
// SSH agent) makes: Send(SendError) when the request could not be handed to the
// session, Key(<key error>) when the signer failed.
class AgentAuthError : public err::Error {
 public:
  enum class Code { Send, Key };

  static AgentAuthError send() { return AgentAuthError(Code::Send, "Send(SendError)"); }
  static AgentAuthError key(std::string_view key_error_debug);

  Code code() const { return code_; }

 private:
  AgentAuthError(Code code, std::string debug)
      : err::Error(err::Layer::AgentAuthError, std::move(debug)), code_(code) {}
  Code code_;
};

// A failure of the layers below as this library reports it: a stream's as IO(<I/O
// error>), the packet layer's as Crypto(<packet error>); anything else as it is.
std::exception_ptr session_failure(std::exception_ptr failure);

// The rendering of a session failure (session_failure's) for log records, as the addon
// wraps it: a platform error in the case of its layer ("Ssh(<debug>)",
// "AgentAuthError(<debug>)"), the text of what() for anything else.
std::string render_failure(const std::exception_ptr& failure);

}  // namespace kv::ssh
