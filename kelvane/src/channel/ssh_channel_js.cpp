// The JavaScript members of NewSshChannel.activate and SshChannel: arguments converted
// on the JavaScript thread, in order; the bodies (ssh_channel.hpp) on the promise bridge;
// and their resolvers (resolve_ssh_channel, resolve_channel_id,
// resolve_channel_undefined). JavaScript thread.
#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <utility>

#include "channel/exports_js.hpp"
#include "channel/new_channel.hpp"
#include "channel/ssh_channel.hpp"
#include "frame/call_js.hpp"
#include "frame/class_js.hpp"
#include "frame/convert_js.hpp"
#include "frame/promise_js.hpp"
#include "frame/values_js.hpp"
#include "lib/classes.hpp"

namespace kelvane::channel {

namespace {

// A new SshChannel around the value; if the instance cannot be made, the value is
// released, and with it the waiter and its channel.
napi_value resolve_ssh_channel(napi_env js_env, SshChannelValue&& channel) {
  // The value is moved into the new instance.
  return js::wrap(js_env, classes::SshChannel, std::move(channel));
}

// The id is handed to JavaScript as an unsigned 32-bit number.
napi_value resolve_channel_id(napi_env js_env, kv::ssh::ChannelId&& id) { return js::from_u32(js_env, id); }

napi_value resolve_channel_undefined(napi_env js_env) { return js::resolve_undefined(js_env); }

// An SshChannel member with `argc` arguments: `this` held, then `start(call, value)`.
template <typename Start>
napi_value channel_method(napi_env env, napi_callback_info info, std::size_t argc, Start start) {
  // `this` is held before the member's own code runs, so every argument is converted after that
  // check.
  return js::method(env, info, argc, [&](js::Call& call) {
    SshChannelValue value = call.hold_this<SshChannelValue>(classes::SshChannel);
    return start(call, std::move(value));
  });
}

// A member whose body only needs the channel.
template <typename Body>
napi_value simple_request(napi_env env, napi_callback_info info, Body body) {
  return channel_method(env, info, 0, [&](js::Call& call, SshChannelValue value) {
    // The body is captured by value, unlike the surrounding by-reference lambdas, because the
    // closure is handed to js::start as the promise's body.
    return js::start(
        call, [value = std::move(value), body]() mutable { return body(std::move(value)); },
        resolve_channel_undefined);
  });
}

}  // namespace

// Activation holds `this` as a NewSshChannel, not an SshChannel, so it calls js::method directly
// instead of channel_method. Its promise resolves to a new SshChannel.
napi_value new_ssh_channel_activate(napi_env env, napi_callback_info info) {
  return js::method(env, info, 0, [](js::Call& call) {
    NewSshChannelValue slot = call.hold_this<NewSshChannelValue>(classes::NewSshChannel);
    return js::start(
        call, [slot = std::move(slot)]() mutable { return activate_channel(std::move(slot)); }, resolve_ssh_channel);
  });
}

// Takes no arguments and resolves to the channel's id as a number.
napi_value ssh_channel_id(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 0, [](js::Call& call, SshChannelValue value) {
    return js::start(
        call, [value = std::move(value)]() mutable { return channel_id(std::move(value)); }, resolve_channel_id);
  });
}

napi_value ssh_channel_request_pty(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 5, [](js::Call& call, SshChannelValue value) {
    const napi_env e = call.env();
    // The arguments are read in this order: terminal name, columns, rows, pixel width, pixel
    // height. The body receives only these converted copies.
    std::string term = js::to_string(e, call.arg(0));
    const std::uint32_t col_width = js::to_u32(e, call.arg(1));
    const std::uint32_t row_height = js::to_u32(e, call.arg(2));
    const std::uint32_t pix_width = js::to_u32(e, call.arg(3));
    const std::uint32_t pix_height = js::to_u32(e, call.arg(4));
    return js::start(
        call,
        [value = std::move(value), term = std::move(term), col_width, row_height, pix_width, pix_height]() mutable {
          return request_pty(std::move(value), std::move(term), col_width, row_height, pix_width, pix_height);
        },
        resolve_channel_undefined);
  });
}

// Takes no arguments and resolves undefined once the request is handed to the session.
napi_value ssh_channel_request_shell(napi_env env, napi_callback_info info) {
  return simple_request(env, info, [](SshChannelValue value) { return request_shell(std::move(value)); });
}

napi_value ssh_channel_request_exec(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, SshChannelValue value) {
    // The single argument is the command line, converted to a string.
    std::string command = js::to_string(call.env(), call.arg(0));
    return js::start(
        call,
        [value = std::move(value), command = std::move(command)]() mutable {
          return request_exec(std::move(value), std::move(command));
        },
        resolve_channel_undefined);
  });
}

napi_value ssh_channel_request_x11_forwarding(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 4, [](js::Call& call, SshChannelValue value) {
    const napi_env e = call.env();
    // The arguments are read in this order: single connection, auth protocol, auth cookie, screen
    // number.
    const bool single_connection = js::to_bool(e, call.arg(0));
    std::string auth_protocol = js::to_string(e, call.arg(1));
    std::string auth_cookie = js::to_string(e, call.arg(2));
    const std::uint32_t screen_number = js::to_u32(e, call.arg(3));
    return js::start(
        call,
        [value = std::move(value), single_connection, auth_protocol = std::move(auth_protocol),
         auth_cookie = std::move(auth_cookie), screen_number]() mutable {
          return request_x11_forwarding(std::move(value), single_connection, std::move(auth_protocol),
                                        std::move(auth_cookie), screen_number);
        },
        resolve_channel_undefined);
  });
}

// Takes no arguments, like shell, but the request is sent without asking for a reply.
napi_value ssh_channel_request_agent_forwarding(napi_env env, napi_callback_info info) {
  return simple_request(env, info, [](SshChannelValue value) { return request_agent_forwarding(std::move(value)); });
}

napi_value ssh_channel_window_change(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 4, [](js::Call& call, SshChannelValue value) {
    const napi_env e = call.env();
    // The arguments are read in this order: columns, rows, pixel width, pixel height. There is no
    // terminal name, unlike the pty request.
    const std::uint32_t col_width = js::to_u32(e, call.arg(0));
    const std::uint32_t row_height = js::to_u32(e, call.arg(1));
    const std::uint32_t pix_width = js::to_u32(e, call.arg(2));
    const std::uint32_t pix_height = js::to_u32(e, call.arg(3));
    return js::start(
        call,
        [value = std::move(value), col_width, row_height, pix_width, pix_height]() mutable {
          return window_change(std::move(value), col_width, row_height, pix_width, pix_height);
        },
        resolve_channel_undefined);
  });
}

napi_value ssh_channel_data(napi_env env, napi_callback_info info) {
  return channel_method(env, info, 1, [](js::Call& call, SshChannelValue value) {
    // A view on the caller's array, referenced until the body is done with it.
    ByteView data = js::to_bytes(call.env(), call.arg(0));
    return js::start(
        call,
        [value = std::move(value), data = std::move(data)]() mutable -> asio::awaitable<void> {
          // Resolves undefined even for an empty array, since send_data returns without writing
          // anything.
          co_await send_data(std::move(value), data.bytes());
        },
        resolve_channel_undefined);
  });
}

// Takes no arguments and resolves undefined once the EOF is handed to the session.
napi_value ssh_channel_eof(napi_env env, napi_callback_info info) {
  return simple_request(env, info, [](SshChannelValue value) { return send_eof(std::move(value)); });
}

// Takes no arguments and sends the close through the channel, unlike releasing the last hold on
// the value, which drops the channel.
napi_value ssh_channel_close(napi_env env, napi_callback_info info) {
  return simple_request(env, info, [](SshChannelValue value) { return close_channel(std::move(value)); });
}

}  // namespace kelvane::channel
