/*
 * Drives the Keepalive state machine with explicit time points and no real clock. start arms a
 * deadline; each on_timer call at a time point returns the action due (nothing, send a request, or
 * time out); traffic resets the count and re-arms from the traffic's time.
 */
#include "ssh/keepalive.hpp"

#include <gtest/gtest.h>

namespace kv::ssh {
namespace {

using namespace std::chrono_literals;
using A = Keepalive::Action;

TEST(Keepalive, TheSessionEndsAtTheExpiryPastTheMaximum) {
  // An offset from the clock's epoch gives a fixed, nonzero starting point.
  const auto t0 = Keepalive::Clock::time_point{} + 1000s;
  Keepalive k(15s, 3);
  k.start(t0);
  // One second before the 15 s interval, nothing is due.
  EXPECT_EQ(k.on_timer(t0 + 14s), A::None);
  EXPECT_EQ(k.on_timer(t0 + 15s), A::SendRequest);
  EXPECT_EQ(k.on_timer(t0 + 30s), A::SendRequest);
  EXPECT_EQ(k.on_timer(t0 + 45s), A::SendRequest);
  EXPECT_EQ(k.count(), 3u);
  // With a maximum of 3, three unanswered requests are allowed; the fourth expiry ends the session
  // and disarms the timer.
  EXPECT_EQ(k.on_timer(t0 + 60s), A::Timeout);  // the 4th expiry in a row
  EXPECT_FALSE(k.deadline().has_value());
}

TEST(Keepalive, TrafficReArmsAndResetsTheCount) {
  const auto t0 = Keepalive::Clock::time_point{} + 1000s;
  Keepalive k(10s, 1);
  k.start(t0);
  EXPECT_EQ(k.on_timer(t0 + 10s), A::SendRequest);
  k.traffic(t0 + 12s);
  EXPECT_EQ(k.count(), 0u);
  // Re-armed from the traffic's time, not from the last deadline: 12 s + 10 s = 22 s.
  EXPECT_EQ(*k.deadline(), t0 + 22s);
  EXPECT_EQ(k.on_timer(t0 + 21s), A::None);
  EXPECT_EQ(k.on_timer(t0 + 22s), A::SendRequest);
  // The maximum is 1, so the second expiry in a row times out.
  EXPECT_EQ(k.on_timer(t0 + 32s), A::Timeout);
}

TEST(Keepalive, ZeroMaximumNeverEndsNoIntervalNeverRuns) {
  const auto t0 = Keepalive::Clock::time_point{} + 1000s;
  Keepalive unlimited(1s, 0);
  unlimited.start(t0);
  for (int i = 1; i <= 1000; ++i) EXPECT_EQ(unlimited.on_timer(t0 + std::chrono::seconds(i)), A::SendRequest);
  // Absent and zero intervals both mean no keepalives (a zero one would flood the server).
  for (auto interval : {std::optional<std::chrono::milliseconds>{}, std::optional<std::chrono::milliseconds>{0s}}) {
    for (std::uint32_t max : {0u, 3u}) {
      Keepalive off(interval, max);
      off.start(t0);
      EXPECT_FALSE(off.deadline().has_value());
      EXPECT_EQ(off.on_timer(t0), A::None);
      EXPECT_EQ(off.on_timer(t0 + 100000s), A::None);
    }
  }
}

}  // namespace
}  // namespace kv::ssh
