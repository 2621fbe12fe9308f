// The wire codec's failure: a field ran past the end of the input (Truncated, with the
// bytes it needed and the bytes left), an mpint was negative or not in its shortest
// form (Mpint), bytes were left after the last field (Trailing, with how many), or a
// string too long for its 32-bit length was written (Overflow). The libraries that read
// the wire turn it into their own error where their parsing starts, so it has no layer
// of its own; its what() is a fallback text for a path that does not.
//   Truncated { requested: 8, remaining: 3 }   Mpint   Trailing { remaining: 2 }   Overflow
// Thread-agnostic value type.
#pragma once

#include <cstddef>

#include "error/error.hpp"

namespace kv::wire {

class Error : public err::Error {
 public:
  enum class Kind { Truncated, Mpint, Trailing, Overflow };

  static Error truncated(std::size_t requested, std::size_t remaining) {
    return Error(Kind::Truncated, requested, remaining);
  }
  static Error mpint() { return Error(Kind::Mpint, 0, 0); }
  static Error trailing(std::size_t remaining) { return Error(Kind::Trailing, 0, remaining); }
  static Error overflow() { return Error(Kind::Overflow, 0, 0); }

  Kind kind() const noexcept { return kind_; }
  // Truncated: the bytes the field needed.
  std::size_t requested() const noexcept { return requested_; }
  // Truncated, Trailing: the bytes that were left.
  std::size_t remaining() const noexcept { return remaining_; }

 private:
  Error(Kind kind, std::size_t requested, std::size_t remaining);
  Kind kind_;
  std::size_t requested_;
  std::size_t remaining_;
};

namespace detail {
// Out of line, so that the inline readers and writers stay small on their fast path.
[[noreturn]] void raise(const Error& e);
}  // namespace detail

}  // namespace kv::wire
