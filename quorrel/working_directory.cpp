#include "working_directory.hpp"

#include <cerrno>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

#include "kinfo_file.hpp"
#include "sysctl.hpp"

namespace quorrel {
namespace {

// strerror's text, through strerror_r so that Node workers calling at the same
// time never share the C library's buffer. Either flavour of strerror_r fits.
[[maybe_unused]] const char* PickText(int /*xsi_result*/, const char* buffer) { return buffer; }
[[maybe_unused]] const char* PickText(const char* gnu_result, const char* /*buffer*/) { return gnu_result; }

// Throws an Error whose message is strerror(err) and whose own property
// `errno` is err. Runs on the JavaScript thread.
void ThrowErrno(Napi::Env env, int err) {
  char buffer[256] = "";
  const char* text = PickText(strerror_r(err, buffer, sizeof buffer), buffer);
  Napi::Error error = Napi::Error::New(env, text != nullptr ? text : "");
  {
    Napi::HandleScope scope(env);
    error.Value().Set("errno", Napi::Number::New(env, err));
  }
  error.ThrowAsJavaScriptException();
}

}  // namespace

Napi::Value GetWorkingDirectoryFromPID(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();

  Napi::Number number = info[0].ToNumber();
  if (number.IsEmpty()) return Napi::Value();  // the conversion's exception is pending
  const std::int64_t wide = number.Int64Value();
  const int pid = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));

  const int name[4] = {kCtlKern, kKernProc, kKernProcCwd, pid};

  std::size_t len = 0;
  if (sysctl(name, 4, nullptr, &len, nullptr, 0) != 0) {
    ThrowErrno(env, errno);
    return env.Null();
  }
  if (len == 0) return env.Null();

  // One record of slack: the directory may change between the two queries.
  if (len > std::numeric_limits<std::size_t>::max() - kinfo::kSize) {
    ThrowErrno(env, ENOMEM);
    return env.Null();
  }
  len += kinfo::kSize;
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[len]());
  if (!buffer) {
    ThrowErrno(env, ENOMEM);
    return env.Null();
  }

  if (sysctl(name, 4, buffer.get(), &len, nullptr, 0) != 0) {
    ThrowErrno(env, errno);
    return env.Null();
  }

  const std::string_view path = kinfo::CwdPath(buffer.get(), len);
  if (path.empty()) return env.Null();  // no record, or a record without a path
  return Napi::String::New(env, path.data(), path.size());
}

}  // namespace quorrel
