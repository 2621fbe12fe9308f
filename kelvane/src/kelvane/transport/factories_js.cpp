// SshTransport's static factories, with its member table: argument conversion and the
// promise bridge on the JavaScript thread; the bodies (open.hpp, open_channel.hpp) run
// on runtime workers.
#include <asio/awaitable.hpp>
#include <utility>

#include "kelvane/channel/classes.hpp"
#include "kelvane/channel/new_channel.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/transport/classes.hpp"
#include "kelvane/transport/exports_js.hpp"
#include "kelvane/transport/open.hpp"
#include "kelvane/transport/open_channel.hpp"
#include "kelvane/transport/ssh_transport.hpp"

namespace kelvane::transport {

namespace {

// The resolver of every factory: a new JavaScript SshTransport owning the slot (for
// newSshChannel, the promise bridge has released the reference on the channel argument
// by now). JavaScript thread.
napi_value resolve_transport(napi_env js_env, SshTransportValue&& transport) {
  return js::wrap(js_env, classes::SshTransport, std::move(transport));
}

// newSshChannel's body: the channel, taken at `turn`, as the stream of a new transport.
// Runtime task.
asio::awaitable<SshTransportValue> open_channel_transport(channel::NewSshChannelValue slot,
                                                          channel::NewChannelSlot::Turn turn) {
  co_return SshTransport::make(co_await open_ssh_channel(*slot, std::move(turn)));
}

struct ProxyArgs {
  std::string proxy_host;
  std::uint16_t proxy_port;
  std::string target_host;
  std::uint16_t target_port;
};

// proxyHost: string, proxyPort: u16, targetHost: string, targetPort: u16, in this order.
ProxyArgs proxy_args(js::Call& call) {
  ProxyArgs a;
  a.proxy_host = js::to_string(call.env(), call.arg(0));
  a.proxy_port = js::to_u16(call.env(), call.arg(1));
  a.target_host = js::to_string(call.env(), call.arg(2));
  a.target_port = js::to_u16(call.env(), call.arg(3));
  return a;
}

napi_value ssh_transport_new_socket(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    std::string address = js::to_string(call.env(), call.arg(0));
    return js::start(
        call,
        [address = std::move(address)]() -> asio::awaitable<SshTransportValue> {
          co_return SshTransport::make(co_await open_socket(address));
        },
        resolve_transport);
  });
}

napi_value ssh_transport_new_command(napi_env env, napi_callback_info info) {
  return js::method(env, info, 2, [](js::Call& call) {
    std::string command = js::to_string(call.env(), call.arg(0));
    std::vector<std::string> args = js::to_string_array(call.env(), call.arg(1));
    return js::start(
        call,
        [command = std::move(command), args = std::move(args)]() -> asio::awaitable<SshTransportValue> {
          co_return SshTransport::make(open_command(command, args));
        },
        resolve_transport);
  });
}

napi_value ssh_transport_new_http_proxy(napi_env env, napi_callback_info info) {
  return js::method(env, info, 4, [](js::Call& call) {
    return js::start(
        call,
        [a = proxy_args(call)]() -> asio::awaitable<SshTransportValue> {
          co_return SshTransport::make(
              co_await open_http_proxy(a.proxy_host, a.proxy_port, a.target_host, a.target_port));
        },
        resolve_transport);
  });
}

napi_value ssh_transport_new_socks_proxy(napi_env env, napi_callback_info info) {
  return js::method(env, info, 4, [](js::Call& call) {
    return js::start(
        call,
        [a = proxy_args(call)]() -> asio::awaitable<SshTransportValue> {
          co_return SshTransport::make(
              co_await open_socks_proxy(a.proxy_host, a.proxy_port, a.target_host, a.target_port));
        },
        resolve_transport);
  });
}

napi_value ssh_transport_new_ssh_channel(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    // The reference comes before the recovery: a value that cannot be referenced fails
    // as "failed to create napi ref".
    channel::NewSshChannelValue slot =
        js::hold_arg_referenced_first<channel::NewSshChannelValue>(call, 0, channel::classes::NewSshChannel);
    // Its place among the channel's consumers is where JavaScript made the call.
    return js::start_in_line(call, std::move(slot), open_channel_transport, resolve_transport);
  });
}

constexpr js::ClassProperty kSshTransport[] = {
    js::static_method("newCommand", ssh_transport_new_command),
    js::static_method("newHttpProxy", ssh_transport_new_http_proxy),
    js::static_method("newSocket", ssh_transport_new_socket),
    js::static_method("newSocksProxy", ssh_transport_new_socks_proxy),
    js::static_method("newSshChannel", ssh_transport_new_ssh_channel),
};

}  // namespace

constinit const js::ClassMembers ssh_transport_members{classes::SshTransport, kSshTransport};

}  // namespace kelvane::transport
