#include "kelvane/frame/delivery_bound.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace kelvane {
namespace {

// A resume function that counts its calls.
struct Resumes {
  int count = 0;
  std::function<void()> next() {
    return [this] { ++count; };
  }
};

// Pausing only above the high mark, resuming only once deliveries reach the low mark,
// each resume handed back once, and every one of several pauses resumed.
TEST(DeliveryBound, PausesAboveTheHighMarkAndResumesAtTheLowMark) {
  DeliveryBound bound(100, 40);
  Resumes r;
  auto resume = r.next();
  bound.queued(100);
  EXPECT_FALSE(bound.pause(resume)) << "at the high mark, not above it";
  EXPECT_TRUE(resume) << "a refused pause leaves the resume with its caller";
  bound.queued(1);
  EXPECT_TRUE(bound.pause(resume));
  EXPECT_TRUE(bound.paused());
  auto second = r.next();
  EXPECT_TRUE(bound.pause(second));

  EXPECT_FALSE(bound.delivered(60)) << "41 left: above the low mark";
  EXPECT_EQ(bound.held(), 41u);
  auto go = bound.delivered(1);
  ASSERT_TRUE(go);
  go();
  EXPECT_EQ(r.count, 2) << "both pauses resumed";
  EXPECT_FALSE(bound.paused());
  EXPECT_FALSE(bound.delivered(40));
  EXPECT_EQ(bound.held(), 0u);
  EXPECT_FALSE(bound.delivered(5)) << "never below zero";
  EXPECT_EQ(bound.held(), 0u);
}

// Once the queue is aborted (its environment ended) the kept resume comes back at once
// and nothing pauses again, however much is held.
TEST(DeliveryBound, AbortResumesAndNeverPausesAgain) {
  DeliveryBound bound(10, 5);
  Resumes r;
  bound.queued(50);
  auto resume = r.next();
  ASSERT_TRUE(bound.pause(resume));
  auto go = bound.abort();
  ASSERT_TRUE(go);
  go();
  EXPECT_EQ(r.count, 1);
  auto again = r.next();
  bound.queued(1000);
  EXPECT_FALSE(bound.pause(again));
  EXPECT_FALSE(bound.abort());
}

}  // namespace
}  // namespace kelvane
