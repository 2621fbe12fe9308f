// connect: converts its nineteen arguments on the JavaScript thread and starts the
// body (connect.hpp) on the promise bridge; resolves with a new SshClient.
// JavaScript thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/convert_js.hpp"
#include "kelvane/frame/env_state_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/client/client_handler_js.hpp"
#include "kelvane/client/client_js.hpp"
#include "kelvane/client/connect.hpp"
#include "kelvane/client/exports_js.hpp"
#include "kelvane/transport/classes.hpp"

namespace kelvane {
namespace {

constexpr std::size_t kArgs = 19;

std::optional<std::vector<std::string>> optional_names(napi_env env, napi_value value) {
  return js::optional(env, value, js::to_string_array);
}

napi_value connect(napi_env env, napi_callback_info info) {
  return js::method(env, info, kArgs, [](js::Call& call) {
    const napi_env e = call.env();
    auto& transport =
        js::hold_arg_referenced_first<transport::SshTransportValue>(call, 0, transport::classes::SshTransport);

    ClientOptions options;
    options.ciphers = optional_names(e, call.arg(1));
    options.kex_algorithms = optional_names(e, call.arg(2));
    options.key_types = optional_names(e, call.arg(3));
    options.macs = optional_names(e, call.arg(4));
    options.compression_algorithms = optional_names(e, call.arg(5));
    const std::optional<std::uint32_t> timeout = js::optional(e, call.arg(6), js::to_u32);
    options.keepalive_interval_seconds = js::optional(e, call.arg(7), js::to_u32);
    options.keepalive_count_max = js::to_u32(e, call.arg(8));

    auto callbacks = ClientCallbacks::create(e, [&](std::size_t i) { return call.arg(9 + i); });

    auto [abandoned_tx, abandoned_rx] = kv::rt::oneshot<StartAbandoned>();
    auto handler = std::make_shared<ClientHandler>(std::move(callbacks), std::move(abandoned_rx));
    // A start still under way when this environment ends is given up.
    auto under_way = std::make_shared<ConnectUnderWay>();
    js::end_with_environment(e, under_way);
    // Its place in the transport's line is where JavaScript made the call.
    return js::start_in_line(call, transport, connect_session, resolve_ssh_client, std::move(options), timeout,
                             std::move(handler), std::move(abandoned_tx), std::move(under_way));
  });
}

}  // namespace

constinit const js::ExportedFunction connect_export{"connect", "connect", connect};

}  // namespace kelvane
