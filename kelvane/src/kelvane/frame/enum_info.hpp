// An int32 enum as JavaScript sees it: a name and its variants with their values, in
// order. Enum objects are built from it and JavaScript numbers are checked against it.
// Thread-agnostic constant data.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kelvane {

struct EnumVariant {
  const char* name;
  std::int32_t value;
};

struct EnumInfo {
  const char* name;
  std::span<const EnumVariant> variants;

  bool has_value(std::int32_t value) const {
    for (const auto& v : variants) {
      if (v.value == value) return true;
    }
    return false;
  }
};

}  // namespace kelvane
