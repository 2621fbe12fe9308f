// The enum object HashAlgorithm: its name and values, in order. JavaScript numbers are
// checked against it (js::to_enum) before rsa_hash_of maps them.
// Thread-agnostic constant data.
#pragma once

#include "kelvane/frame/enum_info.hpp"

namespace kelvane::key::enums {

inline constexpr EnumVariant kHashAlgorithmVariants[] = {{"Sha1", 0}, {"Sha256", 1}, {"Sha512", 2}};
inline constexpr EnumInfo HashAlgorithm{"HashAlgorithm", kHashAlgorithmVariants};

}  // namespace kelvane::key::enums
