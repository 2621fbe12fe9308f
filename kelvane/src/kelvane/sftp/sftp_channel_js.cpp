// The JavaScript members of NewSshChannel.activateSftp and SftpChannel: arguments
// converted on the JavaScript thread, in order; the bodies (sftp_channel.hpp) on the
// promise bridge; and their resolvers (resolve_sftp_channel, resolve_file_metadata,
// resolve_link_target, resolve_dir_entries, resolve_sftp_file,
// resolve_sftp_channel_undefined). JavaScript thread.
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
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/values_js.hpp"
#include "kelvane/sftp/classes.hpp"
#include "kelvane/sftp/exports_js.hpp"
#include "kelvane/sftp/sftp_channel.hpp"

namespace kelvane {

namespace sftp {

namespace {

using Slot = std::shared_ptr<SftpSessionSlot>;
using Ticket = SftpSessionSlot::Ticket;

napi_value resolve_sftp_channel(napi_env js_env, SftpChannel&& channel) {
  return js::wrap(js_env, classes::SftpChannel, std::move(channel));
}

napi_value resolve_file_metadata(napi_env js_env, SftpFileMetadata&& metadata) {
  return js::wrap(js_env, classes::SftpFileMetadata, std::move(metadata));
}

napi_value resolve_link_target(napi_env js_env, std::string&& target) { return js::from_string(js_env, target); }

// An array of new SftpDirEntry instances; on a failure the entries not yet stored are
// released with the vector, and the partly filled array is dropped.
napi_value resolve_dir_entries(napi_env js_env, std::vector<SftpDirEntry>&& entries) {
  return js::array_of(js_env, entries.size(),
                      [&](std::size_t i) { return js::wrap(js_env, classes::SftpDirEntry, std::move(entries[i])); });
}

// If the instance cannot be made the file is released, which closes its handle.
napi_value resolve_sftp_file(napi_env js_env, SftpFileValue&& file) {
  return js::wrap(js_env, classes::SftpFile, std::move(file));
}

napi_value resolve_sftp_channel_undefined(napi_env js_env) { return js::resolve_undefined(js_env); }

// An SftpChannel method with `argc` arguments: `this` held, then `start(call, session)`.
template <typename Start>
napi_value channel_method(napi_env env, napi_callback_info info, std::size_t argc, Start start) {
  return js::method(env, info, argc, [&](js::Call& call) {
    Slot slot = call.hold_this<SftpChannel>(classes::SftpChannel).session;
    return start(call, std::move(slot));
  });
}

// Starts `body(slot, turn)` on the session's executor. Each method takes its ticket (its
// place in the session's line) once its arguments are converted, just before it starts.
template <typename Body, typename Resolve>
napi_value start_in_line(js::Call& call, Slot slot, Body body, Resolve resolve) {
  auto turn = slot->mutex.ticket();
  const asio::any_io_executor ex = slot->executor();
  return js::start(
      call,
      [slot = std::move(slot), turn = std::move(turn), body = std::move(body)]() mutable {
        return body(slot, std::move(turn));
      },
      resolve, &ex);
}

// A method of one path argument that resolves undefined.
template <typename Body>
napi_value path_method(napi_env env, napi_callback_info info, Body body) {
  return channel_method(env, info, 1, [&](js::Call& call, Slot slot) {
    std::string path = js::to_string(call.env(), call.arg(0));
    return start_in_line(
        call, std::move(slot),
        [body, path = std::move(path)](const Slot& c, Ticket turn) mutable {
          return body(c, std::move(path), std::move(turn));
        },
        resolve_sftp_channel_undefined);
  });
}

}  // namespace

napi_value sftp_channel_get_channel_id(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::from_u32(call.env(), call.unwrap_this<SftpChannel>(classes::SftpChannel).channel_id);
  });
}

napi_value sftp_channel_set_channel_id(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    auto& channel = call.unwrap_this<SftpChannel>(classes::SftpChannel);
    channel.channel_id = js::to_u32(call.env(), call.arg(0));
    return js::undefined(call.env());
  });
}

napi_value sftp_channel_stat(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, Slot slot) {
    std::string path = js::to_string(call.env(), call.arg(0));
    return start_in_line(
        call, std::move(slot),
        [path = std::move(path)](const Slot& c, Ticket turn) mutable {
          return stat(c, std::move(path), std::move(turn));
        },
        resolve_file_metadata);
  });
}

napi_value sftp_channel_create_dir(napi_env env, napi_callback_info info) {
  return path_method(env, info, [](const Slot& slot, std::string path, Ticket turn) {
    return create_dir(slot, std::move(path), std::move(turn));
  });
}

napi_value sftp_channel_remove_dir(napi_env env, napi_callback_info info) {
  return path_method(env, info, [](const Slot& slot, std::string path, Ticket turn) {
    return remove_dir(slot, std::move(path), std::move(turn));
  });
}

napi_value sftp_channel_remove_file(napi_env env, napi_callback_info info) {
  return path_method(env, info, [](const Slot& slot, std::string path, Ticket turn) {
    return remove_file(slot, std::move(path), std::move(turn));
  });
}

napi_value sftp_channel_rename(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 2, [](js::Call& call, Slot slot) {
    std::string from = js::to_string(call.env(), call.arg(0));
    std::string to = js::to_string(call.env(), call.arg(1));
    return start_in_line(
        call, std::move(slot),
        [from = std::move(from), to = std::move(to)](const Slot& c, Ticket turn) mutable {
          return rename(c, std::move(from), std::move(to), std::move(turn));
        },
        resolve_sftp_channel_undefined);
  });
}

napi_value sftp_channel_chmod(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 2, [](js::Call& call, Slot slot) {
    std::string path = js::to_string(call.env(), call.arg(0));
    const std::uint32_t mode = js::to_u32(call.env(), call.arg(1));
    return start_in_line(
        call, std::move(slot),
        [path = std::move(path), mode](const Slot& c, Ticket turn) mutable {
          return chmod(c, std::move(path), mode, std::move(turn));
        },
        resolve_sftp_channel_undefined);
  });
}

napi_value sftp_channel_readlink(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, Slot slot) {
    std::string path = js::to_string(call.env(), call.arg(0));
    return start_in_line(
        call, std::move(slot),
        [path = std::move(path)](const Slot& c, Ticket turn) mutable {
          return readlink(c, std::move(path), std::move(turn));
        },
        resolve_link_target);
  });
}

napi_value sftp_channel_read_dir(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, Slot slot) {
    std::string path = js::to_string(call.env(), call.arg(0));
    return start_in_line(
        call, std::move(slot),
        [path = std::move(path)](const Slot& c, Ticket turn) mutable {
          return read_dir(c, std::move(path), std::move(turn));
        },
        resolve_dir_entries);
  });
}

napi_value sftp_channel_open(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 2, [](js::Call& call, Slot slot) {
    std::string path = js::to_string(call.env(), call.arg(0));
    const std::uint32_t mode = js::to_u32(call.env(), call.arg(1));
    return start_in_line(
        call, std::move(slot),
        [path = std::move(path), mode](const Slot& c, Ticket turn) mutable {
          return open(c, std::move(path), mode, std::move(turn));
        },
        resolve_sftp_file);
  });
}

napi_value sftp_channel_close(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 0, [](js::Call& call, Slot slot) {
    return start_in_line(
        call, std::move(slot), [](const Slot& c, Ticket turn) mutable { return close(c, std::move(turn)); },
        resolve_sftp_channel_undefined);
  });
}

}  // namespace sftp

napi_value channel::new_ssh_channel_activate_sftp(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    NewSshChannelValue slot = call.hold_this<NewSshChannelValue>(channel::classes::NewSshChannel);
    auto turn = slot->ticket();
    const auto ex = slot->executor();
    return js::start(
        call,
        [slot = std::move(slot), turn = std::move(turn)]() mutable {
          return sftp::activate_sftp(std::move(slot), std::move(turn));
        },
        sftp::resolve_sftp_channel, &ex);
  });
}

}  // namespace kelvane
