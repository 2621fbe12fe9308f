// Fault injection for tests, as a fail-count loop: a stream (or a scripted peer) asks
// its FailCount before each of its operations, counted over its whole life, and the nth
// one fails. A test runs its scenario for n = 0, 1, 2, ... until a run in which the
// failure never fired: by then each operation of the scenario has failed once.
// Used by one thread at a time (the stream's); read fired() once that thread is done.
#pragma once

#include <cstddef>

namespace kv::test {

class FailCount {
 public:
  explicit FailCount(std::size_t n) : n_(n) {}

  // Whether the operation about to run fails: the nth one (counted from 0) does.
  bool fail() {
    if (i_++ != n_) return false;
    fired_ = true;
    return true;
  }
  bool fired() const { return fired_; }
  std::size_t n() const { return n_; }

 private:
  std::size_t n_;
  std::size_t i_ = 0;
  bool fired_ = false;
};

}  // namespace kv::test
