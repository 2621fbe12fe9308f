#include "wire/error.hpp"

namespace kv::wire {

const char* Error::what() const noexcept {
  switch (kind_) {
    case Kind::Truncated: return "wire: a field runs past the end of the message";
    case Kind::Mpint: return "wire: an mpint is negative or has superfluous leading bytes";
    case Kind::Trailing: return "wire: bytes after the last field";
    case Kind::Overflow: return "wire: a string is too long for its length field";
  }
  return "wire: malformed message";
}

namespace detail {

void raise(const Error& e) { throw e; }

}  // namespace detail
}  // namespace kv::wire
