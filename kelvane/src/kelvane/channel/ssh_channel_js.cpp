// The JavaScript members of SshChannel and NewSshChannel, with their member tables:
// arguments converted on the JavaScript thread, in order; the bodies (ssh_channel.hpp)
// on the promise bridge; and their resolvers (resolve_ssh_channel, resolve_channel_id,
// resolve_channel_undefined). NewSshChannel.activateSftp is the SFTP binding's
// (sftp_channel_js.cpp). JavaScript thread.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "kelvane/channel/classes.hpp"
#include "kelvane/channel/exports_js.hpp"
#include "kelvane/channel/new_channel.hpp"
#include "kelvane/channel/ssh_channel.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/frame/values_js.hpp"

namespace kelvane::channel {

namespace {

// A new SshChannel around the value; if the instance cannot be made, the value is
// released, and with it the waiter and its channel.
napi_value resolve_ssh_channel(napi_env js_env, SshChannelValue&& channel) {
  // The hold moves into the new object. After this, JavaScript's SshChannel owns the value
  // alongside any call still running on it.
  return js::wrap(js_env, classes::SshChannel, std::move(channel));
}

// Resolver for id(): the channel id reaches JavaScript as an unsigned 32-bit number.
napi_value resolve_channel_id(napi_env js_env, kv::ssh::ChannelId&& id) { return js::from_u32(js_env, id); }

// Shared resolver for every operation whose body yields nothing; the promise settles with
// undefined.
napi_value resolve_channel_undefined(napi_env js_env) { return js::resolve_undefined(js_env); }

// The channel behind `this`, held until the call settles.
SshChannelValue channel_of(js::Call& call) { return call.hold_this<SshChannelValue>(classes::SshChannel); }

// NewSshChannel.activate takes no arguments. start_in_line runs activate_channel on the held slot
// and passes the resulting SshChannelValue to resolve_ssh_channel. Once the slot is taken, a later
// activate or activateSftp rejects with "Channel is already consumed".
napi_value new_ssh_channel_activate(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, call.hold_this<NewSshChannelValue>(classes::NewSshChannel), activate_channel,
                             resolve_ssh_channel);
  });
}

napi_value ssh_channel_id(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    SshChannelValue channel = channel_of(call);
    // Known here when no earlier call is still in line: answered without a task.
    if (const auto id = channel->idle_id()) {
      // The id is captured by value, so the promise settles from the number alone, without a lock
      // or a runtime task.
      return js::settle_now(call, [id = *id](napi_env e) { return js::from_u32(e, id); });
    }
    // Otherwise channel_id queues like every other call, so its answer still comes after the calls
    // made before it.
    return js::start_in_line(call, std::move(channel), channel_id, resolve_channel_id);
  });
}

napi_value ssh_channel_request_pty(napi_env env, napi_callback_info info) {
  // All five values are converted here, on the JavaScript thread, and moved into start_in_line.
  // The body on the runtime owns its copies and reads no JavaScript values.
  return js::method(env, info, 5, [](js::Call& call) {
    SshChannelValue channel = channel_of(call);
    const napi_env e = call.env();
    std::string term = js::to_string(e, call.arg(0));
    const std::uint32_t col_width = js::to_u32(e, call.arg(1));
    const std::uint32_t row_height = js::to_u32(e, call.arg(2));
    const std::uint32_t pix_width = js::to_u32(e, call.arg(3));
    const std::uint32_t pix_height = js::to_u32(e, call.arg(4));
    // The trailing arguments follow request_pty's parameter order after the channel; start_in_line
    // supplies the turn.
    return js::start_in_line(call, std::move(channel), request_pty, resolve_channel_undefined, std::move(term),
                             col_width, row_height, pix_width, pix_height);
  });
}

napi_value ssh_channel_request_shell(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, channel_of(call), request_shell, resolve_channel_undefined);
  });
}

napi_value ssh_channel_request_exec(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SshChannelValue channel = channel_of(call);
    // The command is copied into a std::string before anything is queued, so JavaScript may reuse
    // its string at once.
    std::string command = js::to_string(call.env(), call.arg(0));
    return js::start_in_line(call, std::move(channel), request_exec, resolve_channel_undefined, std::move(command));
  });
}

napi_value ssh_channel_request_x11_forwarding(napi_env env, napi_callback_info info) {
  // The four arguments, in order, are the single-connection flag, the protocol name, the cookie
  // and the screen number.
  return js::method(env, info, 4, [](js::Call& call) {
    SshChannelValue channel = channel_of(call);
    const napi_env e = call.env();
    const bool single_connection = js::to_bool(e, call.arg(0));
    std::string auth_protocol = js::to_string(e, call.arg(1));
    std::string auth_cookie = js::to_string(e, call.arg(2));
    const std::uint32_t screen_number = js::to_u32(e, call.arg(3));
    // Both strings are moved in, so the body holds the only copies.
    return js::start_in_line(call, std::move(channel), request_x11_forwarding, resolve_channel_undefined,
                             single_connection, std::move(auth_protocol), std::move(auth_cookie), screen_number);
  });
}

napi_value ssh_channel_request_agent_forwarding(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, channel_of(call), request_agent_forwarding, resolve_channel_undefined);
  });
}

napi_value ssh_channel_window_change(napi_env env, napi_callback_info info) {
  // The same four sizes as requestPty without the terminal name, in the same order: columns, rows,
  // pixel width, pixel height.
  return js::method(env, info, 4, [](js::Call& call) {
    SshChannelValue channel = channel_of(call);
    const napi_env e = call.env();
    const std::uint32_t col_width = js::to_u32(e, call.arg(0));
    const std::uint32_t row_height = js::to_u32(e, call.arg(1));
    const std::uint32_t pix_width = js::to_u32(e, call.arg(2));
    const std::uint32_t pix_height = js::to_u32(e, call.arg(3));
    return js::start_in_line(call, std::move(channel), window_change, resolve_channel_undefined, col_width, row_height,
                             pix_width, pix_height);
  });
}

napi_value ssh_channel_data(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    SshChannelValue channel = channel_of(call);
    // A copy taken now: the caller may transfer or lose its array (or its thread) at
    // any time after the call.
    auto data = js::to_pooled_copy(call.env(), call.arg(0));
    // The pooled copy is moved into the call, where send_data walks its blocks. The JavaScript
    // buffer is never read again.
    return js::start_in_line(call, std::move(channel), send_data, resolve_channel_undefined, std::move(data));
  });
}

napi_value ssh_channel_eof(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, channel_of(call), send_eof, resolve_channel_undefined);
  });
}

napi_value ssh_channel_close(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    return js::start_in_line(call, channel_of(call), close_channel, resolve_channel_undefined);
  });
}

// SshChannel's member table, with one entry per JavaScript method name, listed alphabetically.
constexpr js::ClassProperty kSshChannel[] = {
    js::method("close", ssh_channel_close),
    js::method("data", ssh_channel_data),
    js::method("eof", ssh_channel_eof),
    js::method("id", ssh_channel_id),
    js::method("requestAgentForwarding", ssh_channel_request_agent_forwarding),
    js::method("requestExec", ssh_channel_request_exec),
    js::method("requestPty", ssh_channel_request_pty),
    js::method("requestShell", ssh_channel_request_shell),
    js::method("requestX11Forwarding", ssh_channel_request_x11_forwarding),
    js::method("windowChange", ssh_channel_window_change),
};

// Both entries consume the same slot, so whichever runs first in the slot's line gets the channel.
constexpr js::ClassProperty kNewSshChannel[] = {
    js::method("activate", new_ssh_channel_activate),
    js::method("activateSftp", new_ssh_channel_activate_sftp),
};

}  // namespace

// constinit forces the tables to be set up at compile time, before any dynamic initialisation, so
// the load-time table can read them safely.
constinit const js::ClassMembers ssh_channel_members{classes::SshChannel, kSshChannel};
constinit const js::ClassMembers new_ssh_channel_members{classes::NewSshChannel, kNewSshChannel};

}  // namespace kelvane::channel
