/*
 * Builds the two texts each wire::Error carries: a debug rendering naming the kind with its byte
 * counts, and a fixed what() sentence for each kind.
 */
#include "wire/error.hpp"

#include "error/debug.hpp"

namespace kv::wire {
namespace {

// Only Truncated and Trailing carry counts, so only they use err::record: requested 5 and
// remaining 2 render as Truncated { requested: 5, remaining: 2 }.
std::string rendering(Error::Kind kind, std::size_t requested, std::size_t remaining) {
  switch (kind) {
    case Error::Kind::Truncated:
      return err::record("Truncated",
                         {{"requested", std::to_string(requested)}, {"remaining", std::to_string(remaining)}});
    case Error::Kind::Mpint: return "Mpint";
    case Error::Kind::Trailing: return err::record("Trailing", {{"remaining", std::to_string(remaining)}});
    case Error::Kind::Overflow: return "Overflow";
  }
  // Reached only for a value outside the four enumerators.
  return "Overflow";
}

const char* text(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::Truncated: return "wire: a field runs past the end of the message";
    case Error::Kind::Mpint: return "wire: an mpint is negative or has superfluous leading bytes";
    case Error::Kind::Trailing: return "wire: bytes after the last field";
    case Error::Kind::Overflow: return "wire: a string is too long for its length field";
  }
  return "wire: malformed message";
}

}  // namespace

// The factories pass 0 for any count a kind does not use, so requested() is 0 for a Trailing
// error.
Error::Error(Kind kind, std::size_t requested, std::size_t remaining)
    : err::Error(std::nullopt, rendering(kind, requested, remaining), text(kind)),
      kind_(kind),
      requested_(requested),
      remaining_(remaining) {}

namespace detail {

// Throws a copy with the static type wire::Error, so a catch of wire::Error matches it.
void raise(const Error& e) { throw e; }

}  // namespace detail
}  // namespace kv::wire
