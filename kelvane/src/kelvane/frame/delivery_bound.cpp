/*
 * Holds the count, the kept resume and the aborted flag shared by queued, delivered, pause and
 * abort; each resume is handed back by exchanging it out, so it is returned only once.
 */
#include "kelvane/frame/delivery_bound.hpp"

#include <utility>

namespace kelvane {

std::function<void()> DeliveryBound::delivered(std::size_t weight) {
  // Clamps at zero: delivering 5 with 3 held leaves 0.
  held_ = weight > held_ ? 0 : held_ - weight;
  if (resume_ && held_ <= low_) return std::exchange(resume_, nullptr);
  return nullptr;
}

bool DeliveryBound::pause(std::function<void()>& resume) {
  if (aborted_ || held_ <= high_) return false;
  if (resume_) {
    // Each pause that returned true gets its resume called.
    resume_ = [first = std::move(resume_), second = std::move(resume)] {
      first();
      second();
    };
  } else {
    resume_ = std::move(resume);
  }
  return true;
}

std::function<void()> DeliveryBound::abort() {
  aborted_ = true;
  return std::exchange(resume_, nullptr);
}

}  // namespace kelvane
