// SshTransport.newSshChannel: the NewSshChannel argument referenced (first) and
// recovered on the JavaScript thread, the body (open_channel.hpp) on the promise bridge,
// and its resolver. JavaScript thread.
#include <asio/awaitable.hpp>
#include <utility>

#include "kelvane/channel/classes.hpp"
#include "kelvane/channel/new_channel.hpp"
#include "kelvane/frame/call_js.hpp"
#include "kelvane/frame/class_js.hpp"
#include "kelvane/frame/promise_js.hpp"
#include "kelvane/transport/classes.hpp"
#include "kelvane/transport/exports_js.hpp"
#include "kelvane/transport/open_channel.hpp"
#include "kelvane/transport/ssh_transport.hpp"

namespace kelvane::transport {

namespace {

// The promise bridge has released the reference on the channel argument by now; the
// transport becomes a new JavaScript SshTransport.
napi_value resolve_channel_transport(napi_env js_env, SshTransportValue&& transport) {
  return js::wrap(js_env, classes::SshTransport, std::move(transport));
}

// The body: the channel, taken at `turn`, as the stream of a new transport. Runtime task.
asio::awaitable<SshTransportValue> open_channel_transport(channel::NewSshChannelValue slot,
                                                          channel::NewChannelSlot::Ticket turn) {
  co_return SshTransport::make(co_await open_ssh_channel(*slot, std::move(turn)));
}

}  // namespace

napi_value ssh_transport_new_ssh_channel(napi_env env, napi_callback_info info) {
  return js::method(env, info, 1, [](js::Call& call) {
    // The reference comes before the recovery: a value that cannot be referenced fails
    // as "failed to create napi ref".
    channel::NewSshChannelValue slot =
        js::hold_arg_referenced_first<channel::NewSshChannelValue>(call, 0, channel::classes::NewSshChannel);
    // Its place among the channel's consumers is where JavaScript made the call.
    return js::start_in_line(call, std::move(slot), open_channel_transport, resolve_channel_transport);
  });
}

}  // namespace kelvane::transport
