// A wake-up for one task of a single-threaded executor: notify() resumes the task
// waiting in wait(), or, when none waits, leaves a permit that the next wait() takes at
// once. For "something changed, look again" (a window grew, output is ready, reading
// may go on). One task waits at a time. No lock, no timer; a cancelled wait throws
// asio::error::operation_aborted.
// Used on the executor's thread only.
#pragma once

#include <asio/awaitable.hpp>

#include "runtime/detail/local_wait.hpp"

namespace kv::rt {

class LocalEvent {
 public:
  LocalEvent() = default;
  LocalEvent(const LocalEvent&) = delete;
  LocalEvent& operator=(const LocalEvent&) = delete;

  void notify() {
    if (waiter_.parked()) {
      waiter_.resume();
    } else {
      permit_ = true;
    }
  }

  asio::awaitable<void> wait() {
    if (permit_) {
      permit_ = false;
      co_return;
    }
    // A notify that comes between the resume and the task running leaves a permit: the
    // next wait returns at once, and the task looks again. Nothing is lost.
    co_await waiter_.park();
    waiter_.throw_if_cancelled();
  }

  bool waiting() const { return waiter_.parked(); }

 private:
  detail::LocalWait waiter_;
  bool permit_ = false;
};

}  // namespace kv::rt
