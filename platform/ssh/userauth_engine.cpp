#include "ssh/userauth_engine.hpp"

#include "ssh/error.hpp"
#include "ssh/transport.hpp"
#include "ssh/userauth_messages.hpp"

namespace kv::ssh {

void UserauthEngine::start() {
  if (service_requested_) return;
  service_requested_ = true;
  sink_.send(service_request());
}

UserauthEngine::Submitted UserauthEngine::submit(Ticket ticket, AuthKind kind, crypto::SecretBytes message) {
  // Servers ignore requests after a success; reporting one as accepted would vouch for
  // credentials nobody checked.
  if (authenticated_) return Submitted::AlreadyAuthenticated;
  const bool respond = kind == AuthKind::KeyboardInteractiveRespond;
  if (answers_due_ != respond) return Submitted::Discarded;
  if (respond) answers_due_ = false;
  if (pending_) return Submitted::Discarded;
  Request request{ticket, kind, std::move(message)};
  if (!service_accepted_) {
    waiting_.push_back(std::move(request));
    return Submitted::Queued;
  }
  send(std::move(request));
  return Submitted::Sent;
}

void UserauthEngine::send(Request request) {
  sink_.send(request.message);
  pending_.emplace(request.ticket, request.kind);
}

void UserauthEngine::answer(AuthReply reply) {
  Event e;
  e.kind = Event::Kind::Reply;
  e.ticket = pending_->first;
  e.reply = std::move(reply);
  pending_.reset();
  events_.push_back(std::move(e));
}

std::optional<UserauthEngine::Event> UserauthEngine::poll() {
  if (events_.empty()) return std::nullopt;
  Event e = std::move(events_.front());
  events_.pop_front();
  return e;
}

void UserauthEngine::on_message(std::span<const std::uint8_t> payload) {
  const std::uint8_t message = payload[0];
  switch (message) {
    case kMsgServiceAccept: {
      if (!service_requested_ || service_accepted_) throw Error::unexpected_message(message);
      service_accepted_ = true;
      // The first queued request goes out; any others wait behind it (callers make one
      // request at a time).
      if (!waiting_.empty() && !pending_) {
        send(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      return;
    }
    case kMsgUserauthBanner: {
      Event e;
      e.kind = Event::Kind::Banner;
      e.banner = parse_userauth_banner(payload);
      events_.push_back(std::move(e));
      return;
    }
    case kMsgUserauthFailure: {
      AuthResult r = parse_userauth_failure(payload);
      if (pending_) {
        AuthReply reply;
        reply.state = AuthReply::State::Failure;
        reply.remaining_methods = std::move(r.remaining_methods);
        reply.partial_success = r.partial_success;
        answer(std::move(reply));
      }
      answers_due_ = false;
      return;
    }
    case kMsgUserauthSuccess: {
      // Only an answer to a request of ours can log us in.
      if (!service_accepted_) throw Error::protocol("authentication success before the service was accepted");
      if (!pending_) throw Error::protocol("authentication success with no request pending");
      authenticated_ = true;
      Event e;
      e.kind = Event::Kind::Authenticated;
      events_.push_back(std::move(e));
      AuthReply reply;
      reply.state = AuthReply::State::Success;
      answer(std::move(reply));
      answers_due_ = false;
      return;
    }
    case kMsgUserauthInfoRequest: {
      if (!pending_) return;
      const AuthKind kind = pending_->second;
      if (kind == AuthKind::KeyboardInteractiveStart || kind == AuthKind::KeyboardInteractiveRespond) {
        answer(parse_info_request(payload));
        answers_due_ = true;
      } else if (kind == AuthKind::Password) {
        // The server wants a new password: not something this client does; the request
        // counts as refused.
        answer(AuthReply{});
      }
      // PK_OK answers a query we never make: ignored.
      return;
    }
    default: throw Error::unexpected_message(message);
  }
}

}  // namespace kv::ssh
