// The JavaScript members of SftpFile, with its member table: arguments converted on the
// JavaScript thread; the bodies (sftp_file.hpp) on the promise bridge; and their
// resolvers (resolve_file_data, resolve_sftp_file_undefined). JavaScript thread.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <utility>
#include <vector>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/sftp/classes.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/sftp/sftp_file.hpp"

namespace kelvane::sftp {

namespace {

// The bytes are handed to the Uint8Array, not copied again (it holds their block).
napi_value resolve_file_data(napi_env js_env, kv::rt::SharedBytes&& bytes) {
  return js::uint8_array(js_env, std::move(bytes));
}

napi_value resolve_sftp_file_undefined(napi_env js_env) { return js::resolve_undefined(js_env); }

// The file behind `this`, held until the call settles.
SftpFileValue file_of(js::Call& call) { return call.hold_this<SftpFileValue>(classes::SftpFile); }

napi_value sftp_file_read(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SftpFileValue file = file_of(call);
    const std::uint32_t length = js::to_u32(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(file), read_file, resolve_file_data, length);
  });
}

napi_value sftp_file_write_all(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SftpFileValue file = file_of(call);
    // A copy taken now, straight into the WRITE packets that will carry it: the caller
    // may transfer or lose its array (or its thread) at any time after the call.
    auto data = file->file.lay_out(js::to_bytes(call.env(), call.arg(0)).bytes());
    return js::start_in_line(call, std::move(file), write_file, resolve_sftp_file_undefined, std::move(data));
  });
}

napi_value sftp_file_flush(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, file_of(call), flush_file, resolve_sftp_file_undefined);
  });
}

napi_value sftp_file_shutdown(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, file_of(call), shutdown_file, resolve_sftp_file_undefined);
  });
}

constexpr js::ClassProperty kSftpFile[] = {
    js::method("flush", sftp_file_flush),
    js::method("read", sftp_file_read),
    js::method("shutdown", sftp_file_shutdown),
    js::method("writeAll", sftp_file_write_all),
};

}  // namespace

constinit const js::ClassMembers sftp_file_members{classes::SftpFile, kSftpFile};

}  // namespace kelvane::sftp
