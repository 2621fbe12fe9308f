// The JavaScript members of SftpChannel, with its member table, and
// NewSshChannel.activateSftp: arguments converted on the JavaScript thread, in order; the
// bodies (sftp_channel.hpp) on the promise bridge; and their resolvers
// (resolve_sftp_channel, resolve_file_metadata, resolve_link_target, resolve_dir_entries,
// resolve_sftp_file, resolve_sftp_channel_undefined). JavaScript thread.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kelvane/channel/classes.hpp"
#include "kelvane/channel/exports_js.hpp"
#include "kelvane/channel/new_channel.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/field_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/sftp/classes.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/sftp/sftp_channel.hpp"

namespace kelvane {

namespace sftp {

namespace {

using Slot = std::shared_ptr<SftpSessionSlot>;

// A resolver runs once the body succeeds and turns its native result into the value the promise
// resolves with. Here the channel is moved into a new SftpChannel instance.
napi_value resolve_sftp_channel(napi_env js_env, SftpChannel&& channel) {
  return js::wrap(js_env, classes::SftpChannel, std::move(channel));
}

napi_value resolve_file_metadata(napi_env js_env, SftpFileMetadata&& metadata) {
  return js::wrap(js_env, classes::SftpFileMetadata, std::move(metadata));
}

// A link target resolves as a plain JavaScript string, not a wrapped object.
napi_value resolve_link_target(napi_env js_env, std::string&& target) { return js::from_string(js_env, target); }

// An array of new SftpDirEntry instances; on a failure the entries not yet stored are
// released with the vector, and the partly filled array is dropped.
napi_value resolve_dir_entries(napi_env js_env, std::vector<SftpDirEntry>&& entries) {
  // The element for index i is made by moving entries[i] into a new SftpDirEntry instance, which
  // leaves that vector slot moved-from.
  return js::array_of(js_env, entries.size(),
                      [&](std::size_t i) { return js::wrap(js_env, classes::SftpDirEntry, std::move(entries[i])); });
}

// If the instance cannot be made the file is released, which closes its handle.
napi_value resolve_sftp_file(napi_env js_env, SftpFileValue&& file) {
  return js::wrap(js_env, classes::SftpFile, std::move(file));
}

// Shared by every channel method whose body returns void, so their promises resolve with
// undefined.
napi_value resolve_sftp_channel_undefined(napi_env js_env) { return js::resolve_undefined(js_env); }

// The session behind `this`, held until the call settles.
Slot session_of(js::Call& call) { return call.hold_this<SftpChannel>(classes::SftpChannel).session; }

// Each method follows the same order. It holds `this`, then converts its arguments on the
// JavaScript thread, then calls start_in_line with the slot, the body, the resolver and the
// converted values. A bad argument therefore throws before start_in_line is reached and never
// takes a turn in the session's line.
napi_value sftp_channel_stat(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    // Holding `this` before anything else keeps the session slot alive until the promise settles,
    // whatever happens to the JavaScript object meanwhile.
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(slot), stat, resolve_file_metadata, std::move(path));
  });
}

napi_value sftp_channel_create_dir(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(slot), create_dir, resolve_sftp_channel_undefined, std::move(path));
  });
}

napi_value sftp_channel_remove_dir(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(slot), remove_dir, resolve_sftp_channel_undefined, std::move(path));
  });
}

napi_value sftp_channel_remove_file(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(slot), remove_file, resolve_sftp_channel_undefined, std::move(path));
  });
}

// Both paths are converted before the call is queued: argument 0 is the source and argument 1 the
// target, matching rename's parameter order.
napi_value sftp_channel_rename(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string from = js::to_string(call.env(), call.arg(0));
    std::string to = js::to_string(call.env(), call.arg(1));
    return js::start_in_line(call, std::move(slot), rename, resolve_sftp_channel_undefined, std::move(from),
                             std::move(to));
  });
}

napi_value sftp_channel_chmod(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    // Any 32-bit value converts here; this layer does no range check on the mode and passes it to
    // the body unchanged.
    const std::uint32_t mode = js::to_u32(call.env(), call.arg(1));
    return js::start_in_line(call, std::move(slot), chmod, resolve_sftp_channel_undefined, std::move(path), mode);
  });
}

napi_value sftp_channel_readlink(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(slot), readlink, resolve_link_target, std::move(path));
  });
}

napi_value sftp_channel_read_dir(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(slot), read_dir, resolve_dir_entries, std::move(path));
  });
}

napi_value sftp_channel_open(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    Slot slot = session_of(call);
    std::string path = js::to_string(call.env(), call.arg(0));
    // The mode is checked only in the body, where 64 or more fails after the lock is taken. A
    // refused open therefore still takes its turn in line.
    const std::uint32_t mode = js::to_u32(call.env(), call.arg(1));
    return js::start_in_line(call, std::move(slot), open, resolve_sftp_file, std::move(path), mode);
  });
}

napi_value sftp_channel_close(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    // With no arguments to convert, session_of is called inline as the slot argument.
    return js::start_in_line(call, session_of(call), close, resolve_sftp_channel_undefined);
  });
}

// channelId is a field bound to SftpChannel::channel_id, using from_u32 to read it and to_u32 to
// write it. Every other entry is a method.
constexpr js::ClassProperty kSftpChannel[] = {
    js::Fields<classes::SftpChannel>::field<&SftpChannel::channel_id, js::from_u32, js::to_u32>("channelId"),
    js::method("chmod", sftp_channel_chmod),
    js::method("close", sftp_channel_close),
    js::method("createDir", sftp_channel_create_dir),
    js::method("open", sftp_channel_open),
    js::method("readDir", sftp_channel_read_dir),
    js::method("readlink", sftp_channel_readlink),
    js::method("removeDir", sftp_channel_remove_dir),
    js::method("removeFile", sftp_channel_remove_file),
    js::method("rename", sftp_channel_rename),
    js::method("stat", sftp_channel_stat),
};

}  // namespace

// constinit makes the table constant-initialised, so the load-time registry can read it regardless
// of the order in which translation units are initialised.
constinit const js::ClassMembers sftp_channel_members{classes::SftpChannel, kSftpChannel};

}  // namespace sftp

// This NewSshChannel member holds that channel's value until the call settles and queues
// sftp::activate_sftp in that channel's line. On success it resolves with a new SftpChannel
// instance.
napi_value channel::new_ssh_channel_activate_sftp(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, call.hold_this<NewSshChannelValue>(channel::classes::NewSshChannel),
                             sftp::activate_sftp, sftp::resolve_sftp_channel);
  });
}

}  // namespace kelvane
