/*
 * Converts JavaScript arguments into native integers, Booleans, strings, string arrays, enum
 * values and byte data. Each failure throws through fail or check with a status and a message
 * naming what was received. type_of, read_utf8 and describe read a value's type and text for those
 * messages. Byte data goes through uint8_array_bytes, which accepts only a Uint8Array. It is then
 * either viewed, with a reference kept in the ByteView, or copied into pooled blocks.
 */
#include "kelvane/frame/convert_js.hpp"

#include <span>

namespace kelvane::js {
namespace {

napi_valuetype type_of(napi_env env, napi_value value) {
  napi_valuetype type;
  check(napi_typeof(env, value, &type), "Failed to read the type of a JavaScript value");
  return type;
}

// The first call asks only for the UTF-8 length; the buffer gets one more byte for the terminator,
// which resize then drops. Example: héllo reports 6, so the buffer holds 7 and the result holds 6.
// A failed first call returns an empty string along with its status.
std::string read_utf8(napi_env env, napi_value value, napi_status* status) {
  std::size_t length = 0;
  *status = napi_get_value_string_utf8(env, value, nullptr, 0, &length);
  if (*status != napi_ok) return {};
  std::string text(length + 1, '\0');
  *status = napi_get_value_string_utf8(env, value, text.data(), text.size(), &length);
  text.resize(length);
  return text;
}

// How a received value is shown in a conversion failure: its type, plus its text for
// a Boolean or a Number and its name for a Function.
std::string describe(napi_env env, napi_value value) {
  const auto type = type_of(env, value);
  std::string out = type_name(type);
  napi_status status;
  // Only Booleans and Numbers show their text, e.g. Number 3.5 or Boolean true. A Function shows
  // its name, or <anonymous> when the name is empty or cannot be read. Other types show just the
  // type.
  if (type == napi_boolean || type == napi_number) {
    napi_value text;
    if (napi_coerce_to_string(env, value, &text) == napi_ok) {
      auto s = read_utf8(env, text, &status);
      if (status == napi_ok) out += " " + s;
    }
  } else if (type == napi_function) {
    napi_value name;
    std::string s;
    if (napi_get_named_property(env, value, "name", &name) == napi_ok) s = read_utf8(env, name, &status);
    out += " " + (s.empty() ? std::string("<anonymous>") : s);
  }
  return out;
}

// Names the received type, not its text, e.g. Failed to convert JavaScript String into u32:
// expected Number, carrying the status from the failed call.
[[noreturn]] void number_failure(napi_env env, napi_value value, napi_status status, const char* native) {
  fail(status, std::string("Failed to convert JavaScript ") + type_name(type_of(env, value)) + " into " + native +
                   ": expected Number");
}

const char* typed_array_kind(napi_typedarray_type type) {
  switch (type) {
    case napi_int8_array: return "Int8";
    case napi_uint8_array: return "Uint8";
    case napi_uint8_clamped_array: return "Uint8Clamped";
    case napi_int16_array: return "Int16";
    case napi_uint16_array: return "Uint16";
    case napi_int32_array: return "Int32";
    case napi_uint32_array: return "Uint32";
    case napi_float32_array: return "Float32";
    case napi_float64_array: return "Float64";
    default: return "Unknown";
  }
}

}  // namespace

const char* type_name(napi_valuetype type) {
  switch (type) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  return "Unknown";
}

std::uint32_t to_u32(napi_env env, napi_value value) {
  std::uint32_t out;
  if (const auto s = napi_get_value_uint32(env, value, &out); s != napi_ok) number_failure(env, value, s, "u32");
  return out;
}

std::uint16_t to_u16(napi_env env, napi_value value) {
  const std::uint32_t wide = to_u32(env, value);
  // to_u32 has already checked for a Number; 65535 passes, while 65536 fails with GenericFailure.
  if (wide > 0xFFFF) fail(napi_generic_failure, "Failed to convert u32 to u16");
  return static_cast<std::uint16_t>(wide);
}

std::int32_t to_i32(napi_env env, napi_value value) {
  std::int32_t out;
  if (const auto s = napi_get_value_int32(env, value, &out); s != napi_ok) number_failure(env, value, s, "i32");
  return out;
}

bool to_bool(napi_env env, napi_value value) {
  bool out;
  // There is no truthiness here: any non-Boolean, even 0 or an empty string, fails.
  if (const auto s = napi_get_value_bool(env, value, &out); s != napi_ok) {
    fail(s, std::string("Failed to convert JavaScript ") + type_name(type_of(env, value)) +
                " into bool: expected Boolean");
  }
  return out;
}

std::string to_string(napi_env env, napi_value value) {
  napi_status status;
  std::string text = read_utf8(env, value, &status);
  // For example: Failed to convert JavaScript Number 42 into a string: expected String.
  if (status != napi_ok) {
    fail(status, "Failed to convert JavaScript " + describe(env, value) + " into a string: expected String");
  }
  return text;
}

std::vector<std::string> to_string_array(napi_env env, napi_value value) {
  bool is_array = false;
  check(napi_is_array(env, value, &is_array), "Failed to check given napi value is array");
  if (!is_array) fail(napi_invalid_arg, "Given napi value is not an array");
  std::uint32_t length = 0;
  check(napi_get_array_length(env, value, &length), "Failed to get Array length");
  std::vector<std::string> out;
  out.reserve(length);
  for (std::uint32_t i = 0; i < length; ++i) {
    napi_value element;
    if (const auto s = napi_get_element(env, value, i, &element); s != napi_ok) {
      fail(s, "Failed to get element with index `" + std::to_string(i) + "`");
    }
    const auto type = type_of(env, element);
    // Each element's type is checked before conversion so that the failure names its index: ["a",
    // 1] fails at index `1` as Number. An empty array yields an empty vector.
    if (type != napi_string) {
      fail(napi_invalid_arg, "Array element with index `" + std::to_string(i) + "` is " + type_name(type) +
                                 ": every element of the array must be a String");
    }
    out.push_back(to_string(env, element));
  }
  return out;
}

namespace {

// The bytes of a Uint8Array (or Buffer), as the byte-data conversion reads them.
std::span<const std::uint8_t> uint8_array_bytes(napi_env env, napi_value value) {
  napi_typedarray_type type;
  std::size_t length = 0;
  void* data = nullptr;
  napi_value buffer;
  std::size_t offset = 0;
  check(napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset), "Get TypedArray info failed");
  // A Buffer passes, being a Uint8Array; any other kind fails, e.g. Expected Uint8Array, got
  // Int16Array.
  if (type != napi_uint8_array) {
    fail(napi_invalid_arg, std::string("Expected Uint8Array, got ") + typed_array_kind(type) + "Array");
  }
  return {static_cast<const std::uint8_t*>(data), length};
}

}  // namespace

ByteView to_bytes(napi_env env, napi_value value) {
  // The reference is taken before the bytes are read, so a failure to take it is reported before
  // any type mismatch.
  auto ref = reference_object(env, value, "Failed to create reference from Buffer");
  const auto bytes = uint8_array_bytes(env, value);
  return ByteView(std::move(ref), bytes.data(), bytes.size());
}

kv::rt::BlockChain to_pooled_copy(napi_env env, napi_value value) {
  // The reference is not kept, but taking it first fails as the view's conversion does.
  napi_ref ref;
  check(napi_create_reference(env, value, 0, &ref), "Failed to create reference from Buffer");
  napi_delete_reference(env, ref);
  return kv::rt::BlockChain(uint8_array_bytes(env, value));
}

std::int32_t to_enum(napi_env env, napi_value value, const EnumInfo& info) {
  std::int32_t number;
  try {
    // A failed number conversion is rethrown with the same status and the enum's name ahead of its
    // reason, e.g. Failed to convert napi value into enum `Mode`. Failed to convert JavaScript
    // String into i32: expected Number.
    number = to_i32(env, value);
  } catch (const NodeError& e) {
    throw NodeError(e.status(),
                    std::string("Failed to convert napi value into enum `") + info.name + "`. " + e.reason());
  }
  // The number must equal a listed variant's value, found by a linear scan: 7 fails with
  // InvalidArg when no variant has the value 7.
  if (!info.has_value(number)) {
    fail(napi_invalid_arg,
         "value `" + std::to_string(number) + "` does not match any variant of enum `" + info.name + "`");
  }
  return number;
}

}  // namespace kelvane::js
