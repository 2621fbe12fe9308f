// Native values to JavaScript values, for resolvers, getters and event deliveries.
// Each throws NodeError with the call's status on failure.
// JavaScript thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/frame/napi_js.hpp"
#include "runtime/block_pool.hpp"

namespace kelvane::js {

napi_value undefined(napi_env env);  // "Failed to create napi undefined value"
napi_value null(napi_env env);
napi_value from_bool(napi_env env, bool value);
napi_value from_u32(napi_env env, std::uint32_t value);
napi_value from_i32(napi_env env, std::int32_t value);
napi_value from_f64(napi_env env, double value);
napi_value from_string(napi_env env, std::string_view text);
napi_value from_string_array(napi_env env, std::span<const std::string_view> texts);
napi_value from_string_array(napi_env env, const std::vector<std::string>& texts);
// The value, or null when absent.
napi_value from_optional_u32(napi_env env, const std::optional<std::uint32_t>& value);
napi_value from_optional_string(napi_env env, const std::optional<std::string>& text);

// A new Array of `count` elements, element(i) making each one in index order.
template <typename F>
napi_value array_of(napi_env env, std::size_t count, F element) {
  napi_value array;
  check(napi_create_array_with_length(env, count, &array), "Failed to create napi Array");
  for (std::size_t i = 0; i < count; ++i) {
    napi_value value = element(i);
    if (const auto s = napi_set_element(env, array, static_cast<std::uint32_t>(i), value); s != napi_ok) {
      fail(s, "Failed to set element with index `" + std::to_string(i) + "`");
    }
  }
  return array;
}

// A new Uint8Array that takes the bytes over without copying them (an external
// ArrayBuffer freed when JavaScript collects it); copied when the host refuses external
// buffers, and when they are few (at most 1 KiB: cheaper than handing them over). No
// bytes give an array over an empty ArrayBuffer.
napi_value uint8_array(napi_env env, std::vector<std::uint8_t> bytes);
// The same for bytes held in a block (or of their own): the ArrayBuffer holds the block
// until JavaScript collects it, and the block then goes back to its pool.
napi_value uint8_array(napi_env env, kv::rt::SharedBytes bytes);

}  // namespace kelvane::js
