// Native values to JavaScript values, for resolvers, getters and event deliveries.
// Each throws NodeError with the call's status on failure.
// JavaScript thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/napi_js.hpp"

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

// A new Uint8Array that takes the bytes over without copying them (an external
// ArrayBuffer freed when JavaScript collects it); copied when the host refuses external
// buffers. No bytes give an array over an empty ArrayBuffer.
napi_value uint8_array(napi_env env, std::vector<std::uint8_t> bytes);

}  // namespace kelvane::js
