// SshTransport's static factories but newSshChannel (new_ssh_channel_js.cpp): argument
// conversion and the promise bridge on the JavaScript thread; the bodies (open.hpp) run
// on runtime workers.
#include <asio/awaitable.hpp>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/transport/classes.hpp"
#include "kelvane/transport/exports_js.hpp"
#include "kelvane/transport/open.hpp"
#include "kelvane/transport/ssh_transport.hpp"

namespace kelvane::transport {

namespace {

// The resolver of every factory but newSshChannel: a new JavaScript SshTransport
// owning the slot. JavaScript thread.
napi_value resolve_transport(napi_env js_env, SshTransportValue&& transport) {
  return js::wrap(js_env, classes::SshTransport, std::move(transport));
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

}  // namespace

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

}  // namespace kelvane::transport
