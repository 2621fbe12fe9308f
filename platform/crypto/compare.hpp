// Constant-time comparison, for MACs, check values and secrets.
// Thread-agnostic pure function.
#pragma once

#include <cstdint>
#include <span>

namespace kv::crypto {

// True when both have the same length and contents; the time taken depends only on the length.
bool ct_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace kv::crypto
