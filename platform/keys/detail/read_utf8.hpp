// A wire string that must be UTF-8 text (comments, key ids, principals, applications).
// Thread-agnostic.
#pragma once

#include <string>

#include "error/utf8.hpp"
#include "keys/error.hpp"
#include "wire/reader.hpp"

namespace kv::keys::detail {

// Throws EncodingError CharacterEncoding for bytes that are not UTF-8.
inline std::string read_utf8(wire::Reader& in) {
  const auto s = in.text();
  if (!err::is_utf8(s)) throw EncodingError::character_encoding();
  return std::string(s);
}

}  // namespace kv::keys::detail
