#include "kelvane/frame/values_js.hpp"

#include <cstring>
#include <memory>

#ifdef KELVANE_TEST_HOOKS
#include "kelvane/frame/test_hooks_js.hpp"
#endif

namespace kelvane::js {

napi_value undefined(napi_env env) {
  napi_value v;
  check(napi_get_undefined(env, &v), "Failed to create napi undefined value");
  return v;
}

napi_value null(napi_env env) {
  napi_value v;
  check(napi_get_null(env, &v), "Failed to create napi null value");
  return v;
}

napi_value from_bool(napi_env env, bool value) {
  napi_value v;
  check(napi_get_boolean(env, value, &v), "Failed to convert bool into a JavaScript boolean");
  return v;
}

napi_value from_u32(napi_env env, std::uint32_t value) {
  napi_value v;
  check(napi_create_uint32(env, value, &v), "Failed to convert u32 into a JavaScript number");
  return v;
}

napi_value from_i32(napi_env env, std::int32_t value) {
  napi_value v;
  check(napi_create_int32(env, value, &v), "Failed to convert i32 into a JavaScript number");
  return v;
}

napi_value from_f64(napi_env env, double value) {
  napi_value v;
  check(napi_create_double(env, value, &v), "Failed to convert f64 into a JavaScript number");
  return v;
}

napi_value from_string(napi_env env, std::string_view text) {
  napi_value v;
  check(napi_create_string_utf8(env, text.data(), text.size(), &v),
        "Failed to convert a string into a JavaScript string");
  return v;
}

napi_value from_optional_u32(napi_env env, const std::optional<std::uint32_t>& value) {
  return value ? from_u32(env, *value) : null(env);
}

napi_value from_optional_string(napi_env env, const std::optional<std::string>& text) {
  return text ? from_string(env, *text) : null(env);
}

namespace {
template <typename Range>
napi_value string_array(napi_env env, const Range& texts) {
  return array_of(env, texts.size(), [&](std::size_t i) { return from_string(env, texts[i]); });
}

void free_bytes(napi_env, void*, void* hint) { delete static_cast<std::vector<std::uint8_t>*>(hint); }
}  // namespace

napi_value from_string_array(napi_env env, std::span<const std::string_view> texts) { return string_array(env, texts); }
napi_value from_string_array(napi_env env, const std::vector<std::string>& texts) { return string_array(env, texts); }

napi_value uint8_array(napi_env env, std::vector<std::uint8_t> bytes) {
  const std::size_t length = bytes.size();
  napi_value buffer;
  bool copy = length == 0;
  if (!copy) {
    auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
    napi_status status =
#ifdef KELVANE_TEST_HOOKS
        testing::refuse_external_buffers
            ? napi_no_external_buffers_allowed
            :
#endif
            napi_create_external_arraybuffer(env, owned->data(), length, &free_bytes, owned.get(), &buffer);
    if (status == napi_ok) {
      (void)owned.release();  // the ArrayBuffer owns them now
    } else if (status == napi_no_external_buffers_allowed) {
      bytes = std::move(*owned);
      copy = true;
    } else {
      fail(status, "Failed to create an external ArrayBuffer");
    }
  }
  if (copy) {
    void* data = nullptr;
    check(napi_create_arraybuffer(env, length, &data, &buffer), "Failed to create an ArrayBuffer");
    if (length) std::memcpy(data, bytes.data(), length);
  }
  napi_value array;
  check(napi_create_typedarray(env, napi_uint8_array, length, buffer, 0, &array), "Failed to create a Uint8Array");
  return array;
}

}  // namespace kelvane::js
