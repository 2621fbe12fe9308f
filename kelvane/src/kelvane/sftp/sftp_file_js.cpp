// The JavaScript members of SftpFile: arguments converted on the JavaScript thread; the
// bodies (sftp_file.hpp) on the promise bridge; and their resolvers (resolve_file_data,
// resolve_sftp_file_undefined). JavaScript thread.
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

template <typename Start>
napi_value file_method(napi_env env, napi_callback_info info, std::size_t argc, Start start) {
  return js::method(env, info, argc, [&](js::Call& call) {
    SftpFileValue file = call.hold_this<SftpFileValue>(classes::SftpFile);
    return start(call, std::move(file));
  });
}

// Starts `body(file, turn)` on the session's executor, at the call's place in the file's
// line (its ticket, taken now that the arguments are converted).
template <typename Body, typename Resolve>
napi_value start_in_line(js::Call& call, SftpFileValue file, Body body, Resolve resolve) {
  auto turn = file->mutex.ticket();
  const asio::any_io_executor ex = file->executor();
  return js::start(
      call,
      [file = std::move(file), turn = std::move(turn), body = std::move(body)]() mutable {
        return body(std::move(file), std::move(turn));
      },
      resolve, &ex);
}

// A member without arguments that resolves undefined.
napi_value without_arguments(napi_env env, napi_callback_info info,
                             asio::awaitable<void> (*body)(SftpFileValue, SftpFileSlot::Ticket)) {
  return file_method(env, info, 0, [body](js::Call& call, SftpFileValue file) {
    return start_in_line(call, std::move(file), body, resolve_sftp_file_undefined);
  });
}

}  // namespace

napi_value sftp_file_read(napi_env env, napi_callback_info info) {
  return file_method(env, info, 1, [](js::Call& call, SftpFileValue file) {
    const std::uint32_t length = js::to_u32(call.env(), call.arg(0));
    return start_in_line(
        call, std::move(file),
        [length](SftpFileValue f, SftpFileSlot::Ticket turn) {
          return read_file(std::move(f), length, std::move(turn));
        },
        resolve_file_data);
  });
}

napi_value sftp_file_write_all(napi_env env, napi_callback_info info) {
  return file_method(env, info, 1, [](js::Call& call, SftpFileValue file) {
    // A copy taken now, straight into the WRITE packets that will carry it: the caller
    // may transfer or lose its array (or its thread) at any time after the call.
    auto data = file->file.lay_out(js::to_bytes(call.env(), call.arg(0)).bytes());
    return start_in_line(
        call, std::move(file),
        [data = std::move(data)](SftpFileValue f, SftpFileSlot::Ticket turn) mutable {
          return write_file(std::move(f), std::move(data), std::move(turn));
        },
        resolve_sftp_file_undefined);
  });
}

napi_value sftp_file_flush(napi_env env, napi_callback_info info) { return without_arguments(env, info, flush_file); }

napi_value sftp_file_shutdown(napi_env env, napi_callback_info info) {
  return without_arguments(env, info, shutdown_file);
}

}  // namespace kelvane::sftp
