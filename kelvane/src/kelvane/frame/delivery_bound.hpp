// DeliveryBound: the flow-control arithmetic of one event queue, without Node. It counts
// what the undelivered events hold; while that is above the high mark a source that
// asks may pause, leaving a resume function, which is handed back once deliveries have
// brought the count to the low mark or below. After abort() nothing pauses any more and
// a kept resume is handed back at once.
// Not thread-safe: its owner guards it (any thread, under the owner's lock).
#pragma once

#include <cstddef>
#include <functional>

namespace kelvane {

class DeliveryBound {
 public:
  DeliveryBound(std::size_t high, std::size_t low) : high_(high), low_(low) {}

  void queued(std::size_t weight) { held_ += weight; }
  // Events worth `weight` have reached JavaScript: the resume to call now, if any.
  std::function<void()> delivered(std::size_t weight);
  // True (and `resume` kept, to be handed back with any kept before) when the source
  // must stop: above the high mark and not aborted. False leaves `resume` untouched.
  bool pause(std::function<void()>& resume);
  // The queue will deliver no more: the kept resume, if any, to call now.
  std::function<void()> abort();

  std::size_t held() const { return held_; }
  bool paused() const { return static_cast<bool>(resume_); }

 private:
  std::size_t high_;
  std::size_t low_;
  std::size_t held_ = 0;
  bool aborted_ = false;
  std::function<void()> resume_;
};

}  // namespace kelvane
