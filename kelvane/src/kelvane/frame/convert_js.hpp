// Conversions of JavaScript arguments to native values, with the status (the Error's
// `code`) and message of each failure. Optional forms take undefined and null as
// absent. Byte data is either a view on the caller's Uint8Array (or Buffer), kept alive
// by a strong reference until the view is dropped, on any thread, or a copy of it.
// JavaScript thread (a ByteView may be dropped anywhere).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/enum_info.hpp"
#include "kelvane/frame/js_thread_js.hpp"
#include "kelvane/frame/napi_js.hpp"
#include "runtime/block_pool.hpp"

namespace kelvane {

class ByteView {
 public:
  ByteView() = default;
  ByteView(std::shared_ptr<JsValueRef> ref, const std::uint8_t* data, std::size_t size)
      : ref_(std::move(ref)), data_(data), size_(size) {}

  // Any thread, while the view is held.
  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  std::shared_ptr<JsValueRef> ref_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

namespace js {

// "Undefined", "Null", "Boolean", "Number", "String", "Symbol", "Object", "Function",
// "External", "BigInt".
const char* type_name(napi_valuetype type);

std::uint32_t to_u32(napi_env env, napi_value value);
std::uint16_t to_u16(napi_env env, napi_value value);
std::int32_t to_i32(napi_env env, napi_value value);
bool to_bool(napi_env env, napi_value value);
std::string to_string(napi_env env, napi_value value);
std::vector<std::string> to_string_array(napi_env env, napi_value value);
ByteView to_bytes(napi_env env, napi_value value);
// The same conversion, but a copy of the bytes, taken now: for a call that reads them
// later on a worker, whatever the caller does meanwhile with its array or its thread
// (an array whose buffer is transferred or whose worker ends frees that memory). The
// copy goes into pooled blocks, which the worker gives back once the bytes are sent.
kv::rt::BlockChain to_pooled_copy(napi_env env, napi_value value);

// The variant value of an int32 enum.
std::int32_t to_enum(napi_env env, napi_value value, const EnumInfo& info);

// The optional form of any conversion: optional(env, v, to_string).
template <typename F>
auto optional(napi_env env, napi_value value, F convert) -> std::optional<decltype(convert(env, value))> {
  if (is_absent(env, value)) return std::nullopt;
  return convert(env, value);
}

inline std::optional<std::uint32_t> to_optional_u32(napi_env env, napi_value value) {
  return optional(env, value, to_u32);
}
inline std::optional<std::string> to_optional_string(napi_env env, napi_value value) {
  return optional(env, value, to_string);
}
inline std::optional<std::int32_t> to_optional_enum(napi_env env, napi_value value, const EnumInfo& info) {
  if (is_absent(env, value)) return std::nullopt;
  return to_enum(env, value, info);
}

}  // namespace js
}  // namespace kelvane
