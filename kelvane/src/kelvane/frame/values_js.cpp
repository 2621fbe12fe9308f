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
// The block goes back to its pool once its last holder lets go (any thread may).
void release_block(napi_env, void*, void* hint) { kv::rt::BlockRef::adopt(hint).reset(); }

// An external ArrayBuffer over `data` that calls `finalize` with `hint` once collected
// (napi_ok), or the host's refusal of external buffers (napi_no_external_buffers_allowed:
// nothing was made). Any other failure throws.
napi_status external_buffer(napi_env env, void* data, std::size_t length, napi_finalize finalize, void* hint,
                            napi_value* buffer) {
  const napi_status status =
#ifdef KELVANE_TEST_HOOKS
      testing::refuse_external_buffers ? napi_no_external_buffers_allowed :
#endif
                                       napi_create_external_arraybuffer(env, data, length, finalize, hint, buffer);
  if (status != napi_ok && status != napi_no_external_buffers_allowed) {
    fail(status, "Failed to create an external ArrayBuffer");
  }
  return status;
}

// A new ArrayBuffer holding a copy of `bytes`.
napi_value copied_buffer(napi_env env, std::span<const std::uint8_t> bytes) {
  napi_value buffer;
  void* data = nullptr;
  check(napi_create_arraybuffer(env, bytes.size(), &data, &buffer), "Failed to create an ArrayBuffer");
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return buffer;
}

// Payloads of at most this many bytes are copied into a plain ArrayBuffer: handing a few
// bytes over costs more (Node makes a Buffer, a finalizer and a collection callback for
// each external one) than copying them.
constexpr std::size_t kCopyAtMost = 1024;

napi_value over(napi_env env, napi_value buffer, std::size_t length) {
  napi_value array;
  check(napi_create_typedarray(env, napi_uint8_array, length, buffer, 0, &array), "Failed to create a Uint8Array");
  return array;
}
}  // namespace

napi_value from_string_array(napi_env env, std::span<const std::string_view> texts) { return string_array(env, texts); }
napi_value from_string_array(napi_env env, const std::vector<std::string>& texts) { return string_array(env, texts); }

napi_value uint8_array(napi_env env, std::vector<std::uint8_t> bytes) {
  const std::size_t length = bytes.size();
  if (length <= kCopyAtMost) return over(env, copied_buffer(env, bytes), length);
  auto owned = std::make_unique<std::vector<std::uint8_t>>(std::move(bytes));
  napi_value buffer;
  if (external_buffer(env, owned->data(), length, &free_bytes, owned.get(), &buffer) == napi_ok) {
    (void)owned.release();  // the ArrayBuffer owns them now
    return over(env, buffer, length);
  }
  return over(env, copied_buffer(env, *owned), length);
}

napi_value uint8_array(napi_env env, kv::rt::SharedBytes bytes) {
  if (!bytes.block()) return uint8_array(env, std::move(bytes).to_vector());
  const auto span = bytes.bytes();
  if (span.size() <= kCopyAtMost) return over(env, copied_buffer(env, span), span.size());
  auto block = std::move(bytes).take_block();
  void* hint = block.release();
  napi_value buffer;
  napi_status status;
  try {
    status = external_buffer(env, const_cast<std::uint8_t*>(span.data()), span.size(), &release_block, hint, &buffer);
  } catch (...) {
    release_block(env, nullptr, hint);
    throw;
  }
  if (status == napi_ok) return over(env, buffer, span.size());  // the ArrayBuffer holds the block now
  block = kv::rt::BlockRef::adopt(hint);
  return over(env, copied_buffer(env, span), span.size());
}

}  // namespace kelvane::js
