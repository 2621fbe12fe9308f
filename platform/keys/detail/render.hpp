// Small rendering helpers shared by the key types' debug() forms.
// Thread-agnostic pure functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kv::keys::detail {

// Upper-case hexadecimal, no separators.
std::string upper_hex(std::span<const std::uint8_t> bytes);

}  // namespace kv::keys::detail
