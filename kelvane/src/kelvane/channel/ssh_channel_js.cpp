// The JavaScript members of NewSshChannel.activate and SshChannel: arguments converted
// on the JavaScript thread, in order; the bodies (ssh_channel.hpp) on the promise bridge;
// and their resolvers (resolve_ssh_channel, resolve_channel_id,
// resolve_channel_undefined). JavaScript thread.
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
  return js::wrap(js_env, classes::SshChannel, std::move(channel));
}

napi_value resolve_channel_id(napi_env js_env, kv::ssh::ChannelId&& id) { return js::from_u32(js_env, id); }

napi_value resolve_channel_undefined(napi_env js_env) { return js::resolve_undefined(js_env); }

using Ticket = ChannelSlot::Ticket;

// An SshChannel member with `argc` arguments: `this` held, then `start(call, value)`.
// Each member takes its ticket (its place in the channel's line) once its arguments are
// converted, just before it starts.
template <typename Start>
napi_value channel_method(napi_env env, napi_callback_info info, std::size_t argc, Start start) {
  return js::method(env, info, argc, [&](js::Call& call) {
    SshChannelValue value = call.hold_this<SshChannelValue>(classes::SshChannel);
    return start(call, std::move(value));
  });
}

// A member whose body only needs the channel.
template <typename Body>
napi_value simple_request(napi_env env, napi_callback_info info, Body body) {
  return channel_method(env, info, 0, [&](js::Call& call, SshChannelValue value) {
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), body, turn = std::move(turn)]() mutable {
          return body(std::move(value), std::move(turn));
        },
        resolve_channel_undefined, &ex);
  });
}

}  // namespace

napi_value new_ssh_channel_activate(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    NewSshChannelValue slot = call.hold_this<NewSshChannelValue>(classes::NewSshChannel);
    auto turn = slot->ticket();
    const auto ex = slot->executor();
    return js::start(
        call,
        [slot = std::move(slot), turn = std::move(turn)]() mutable {
          return activate_channel(std::move(slot), std::move(turn));
        },
        resolve_ssh_channel, &ex);
  });
}

napi_value ssh_channel_id(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 0, [](js::Call& call, SshChannelValue value) {
    // Known here when no earlier call is still in line: answered without a task.
    if (const auto id = value->idle_id()) {
      return js::settle_now(call, [id = *id](napi_env e) { return js::from_u32(e, id); });
    }
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), turn = std::move(turn)]() mutable {
          return channel_id(std::move(value), std::move(turn));
        },
        resolve_channel_id, &ex);
  });
}

napi_value ssh_channel_request_pty(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 5, [](js::Call& call, SshChannelValue value) {
    const napi_env e = call.env();
    std::string term = js::to_string(e, call.arg(0));
    const std::uint32_t col_width = js::to_u32(e, call.arg(1));
    const std::uint32_t row_height = js::to_u32(e, call.arg(2));
    const std::uint32_t pix_width = js::to_u32(e, call.arg(3));
    const std::uint32_t pix_height = js::to_u32(e, call.arg(4));
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), term = std::move(term), col_width, row_height, pix_width, pix_height,
         turn = std::move(turn)]() mutable {
          return request_pty(std::move(value), std::move(term), col_width, row_height, pix_width, pix_height,
                             std::move(turn));
        },
        resolve_channel_undefined, &ex);
  });
}

napi_value ssh_channel_request_shell(napi_env env, napi_callback_info info) {
  return simple_request(
      env, info, [](SshChannelValue value, Ticket turn) { return request_shell(std::move(value), std::move(turn)); });
}

napi_value ssh_channel_request_exec(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, SshChannelValue value) {
    std::string command = js::to_string(call.env(), call.arg(0));
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), command = std::move(command), turn = std::move(turn)]() mutable {
          return request_exec(std::move(value), std::move(command), std::move(turn));
        },
        resolve_channel_undefined, &ex);
  });
}

napi_value ssh_channel_request_x11_forwarding(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 4, [](js::Call& call, SshChannelValue value) {
    const napi_env e = call.env();
    const bool single_connection = js::to_bool(e, call.arg(0));
    std::string auth_protocol = js::to_string(e, call.arg(1));
    std::string auth_cookie = js::to_string(e, call.arg(2));
    const std::uint32_t screen_number = js::to_u32(e, call.arg(3));
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), single_connection, auth_protocol = std::move(auth_protocol),
         auth_cookie = std::move(auth_cookie), screen_number, turn = std::move(turn)]() mutable {
          return request_x11_forwarding(std::move(value), single_connection, std::move(auth_protocol),
                                        std::move(auth_cookie), screen_number, std::move(turn));
        },
        resolve_channel_undefined, &ex);
  });
}

napi_value ssh_channel_request_agent_forwarding(napi_env env, napi_callback_info info) {
  return simple_request(env, info, [](SshChannelValue value, Ticket turn) {
    return request_agent_forwarding(std::move(value), std::move(turn));
  });
}

napi_value ssh_channel_window_change(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 4, [](js::Call& call, SshChannelValue value) {
    const napi_env e = call.env();
    const std::uint32_t col_width = js::to_u32(e, call.arg(0));
    const std::uint32_t row_height = js::to_u32(e, call.arg(1));
    const std::uint32_t pix_width = js::to_u32(e, call.arg(2));
    const std::uint32_t pix_height = js::to_u32(e, call.arg(3));
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), col_width, row_height, pix_width, pix_height, turn = std::move(turn)]() mutable {
          return window_change(std::move(value), col_width, row_height, pix_width, pix_height, std::move(turn));
        },
        resolve_channel_undefined, &ex);
  });
}

napi_value ssh_channel_data(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, SshChannelValue value) {
    // A copy taken now: the caller may transfer or lose its array (or its thread) at
    // any time after the call.
    auto data = js::to_pooled_copy(call.env(), call.arg(0));
    auto turn = value->ticket();
    const auto ex = value->executor();
    return js::start(
        call,
        [value = std::move(value), data = std::move(data), turn = std::move(turn)]() mutable {
          return send_data(std::move(value), std::move(data), std::move(turn));
        },
        resolve_channel_undefined, &ex);
  });
}

napi_value ssh_channel_eof(napi_env env, napi_callback_info info) {
  return simple_request(env, info,
                        [](SshChannelValue value, Ticket turn) { return send_eof(std::move(value), std::move(turn)); });
}

napi_value ssh_channel_close(napi_env env, napi_callback_info info) {
  return simple_request(
      env, info, [](SshChannelValue value, Ticket turn) { return close_channel(std::move(value), std::move(turn)); });
}

}  // namespace kelvane::channel
