// The user-authentication layer of a client session (RFC 4252, 4256), sans I/O: the
// "ssh-userauth" service request and its accept, the requests callers hand in (queued
// until the service is accepted, one pending at a time), the keyboard-interactive state
// and whether the user is authenticated. Payloads in (on_message), messages out (the
// sink), events out (poll).
//
// Each request carries a ticket chosen by the caller; its answer comes back as a Reply
// event with that ticket. A request the engine does not take (submit's result other than
// Sent or Queued) gets no event: its caller learns the outcome from submit().
// Every failure is thrown as Error; the engine must not be used after one.
// Not thread-safe: owned by the session, used on its executor's thread (a runtime worker).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>

#include "crypto/secret_bytes.hpp"
#include "ssh/auth.hpp"
#include "ssh/message_sink.hpp"

namespace kv::ssh {

enum class AuthKind { None, Password, PublicKey, KeyboardInteractiveStart, KeyboardInteractiveRespond };

class UserauthEngine {
 public:
  using Ticket = std::uint64_t;

  enum class Submitted {
    Sent,                  // the request went out; its Reply comes later
    Queued,                // waits for the service accept; its Reply comes later
    Discarded,             // another request is pending, or the answers to an information
                           // request are due and this is not them (or they are not due)
    AlreadyAuthenticated,  // the user is authenticated: nothing is sent
  };

  struct Event {
    enum class Kind {
      Reply,          // `ticket`'s answer: `reply`
      Banner,         // the server's banner: `banner`
      Authenticated,  // the user is now authenticated (delayed compression may start)
    };
    Kind kind = Kind::Reply;
    Ticket ticket = 0;
    AuthReply reply;
    std::string banner;
  };

  explicit UserauthEngine(MessageSink& sink) : sink_(sink) {}

  // The first key exchange is done: asks for the "ssh-userauth" service.
  void start();

  // A request: the whole USERAUTH_REQUEST or INFO_RESPONSE payload.
  Submitted submit(Ticket ticket, AuthKind kind, crypto::SecretBytes message);

  // SERVICE_ACCEPT (6) and the messages 50 to 79. Throws Error: UnexpectedMessage for
  // an accept nobody asked for or another message number, Protocol for a success with
  // no request pending, MalformedMessage for a short message.
  void on_message(std::span<const std::uint8_t> payload);

  std::optional<Event> poll();

  bool authenticated() const { return authenticated_; }
  // The answers to an information request are due: the session takes nothing else
  // from its callers meanwhile (channel traffic goes on).
  bool answers_due() const { return answers_due_; }

 private:
  struct Request {
    Ticket ticket;
    AuthKind kind;
    crypto::SecretBytes message;
  };
  void send(Request request);
  void answer(AuthReply reply);

  MessageSink& sink_;
  bool service_requested_ = false;
  bool service_accepted_ = false;
  bool authenticated_ = false;
  bool answers_due_ = false;
  std::deque<Request> waiting_;  // until the service is accepted
  std::optional<std::pair<Ticket, AuthKind>> pending_;
  std::deque<Event> events_;
};

}  // namespace kv::ssh
