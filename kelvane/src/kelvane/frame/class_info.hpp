// The identity of one JavaScript class backed by a native value: its JavaScript name,
// the native type path that construction failures name, and the Node-API type tag that
// marks its instances so that no other class's object is ever taken for one of its own.
// Thread-agnostic constant data.
#pragma once

#include <cstdint>

namespace kelvane {

struct ClassInfo {
  const char* js_name;    // "SshClient"
  const char* type_path;  // "kelvane::SshClient"
  std::uint64_t tag_lower;
  std::uint64_t tag_upper;
};

}  // namespace kelvane
