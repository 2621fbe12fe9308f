// The keepalive rule, sans I/O: with a (nonzero) interval set, a timer runs from the
// session's successful login on; each message decoded from the server re-arms it and
// resets the count of unanswered intervals (bytes alone do not). Each expiry counts one
// (saturating); past `max` expiries in a row (max > 0) the session times out, otherwise
// a keepalive request is sent and the timer re-armed.
// Not thread-safe: owned by the session task.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

namespace kv::ssh {

class Keepalive {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { None, SendRequest, Timeout };

  // A zero interval means no keepalives, as OpenSSH's ServerAliveInterval 0 does: a timer
  // that expires at once would flood the server, or time out before it could answer.
  Keepalive(std::optional<std::chrono::milliseconds> interval, std::uint32_t max)
      : interval_(interval && interval->count() > 0 ? interval : std::nullopt), max_(max) {}

  // Starts the timer (once the session may send global requests: after the login).
  void start(Clock::time_point now) {
    if (interval_) deadline_ = now + *interval_;
  }
  // A message from the server was decoded.
  void traffic(Clock::time_point now) {
    count_ = 0;
    if (deadline_) deadline_ = now + *interval_;
  }
  std::optional<Clock::time_point> deadline() const { return deadline_; }
  std::uint32_t count() const { return count_; }

  Action on_timer(Clock::time_point now) {
    if (!deadline_ || now < *deadline_) return Action::None;
    if (count_ != std::numeric_limits<std::uint32_t>::max()) ++count_;
    if (max_ != 0 && count_ > max_) {
      deadline_.reset();
      return Action::Timeout;
    }
    deadline_ = now + *interval_;
    return Action::SendRequest;
  }

 private:
  std::optional<std::chrono::milliseconds> interval_;
  std::uint32_t max_;
  std::uint32_t count_ = 0;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace kv::ssh
