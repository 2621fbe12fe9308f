// The body of connect: from an SshTransport to a running SSH session whose first key
// exchange is done. It takes the transport's mutex at `turn`'s place in line (taken when
// JavaScript made the call, so that of two connects on one transport the first one made
// gets the stream), logs "kelvane connecting to <transport>", takes the stream (once:
// "Transport already used"), builds the client configuration, and runs the session start
// over the stream, under a deadline when one is given ("Connection timeout"). The
// deadline starts after the stream is taken and covers the identification exchange and
// the first key exchange, including the host-key check.
//
// The start is also given up when the JavaScript environment that made the call ends
// (ConnectUnderWay), so that a peer that never speaks keeps no socket or child of it.
// When connect gives up on a start it sends on `abandoned`, so that a host-key check
// still waiting for JavaScript stops waiting and the abandoned session ends instead of
// holding its callbacks; dropping the start releases its stream.
//
// Failures: NodeError "Transport already used" / "Connection timeout"; the session
// start's failure as an AddonError (Ssh for the library's, Node for the host-key
// check's, unchanged).
// Runs on a runtime task.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "kelvane/frame/environment_end.hpp"
#include "kelvane/client/client.hpp"
#include "kelvane/client/client_config.hpp"
#include "kelvane/transport/ssh_transport.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/handler.hpp"

namespace kelvane {

using StartAbandoned = std::monostate;

// A connect under way, as its environment sees it: the environment's end tells the
// start to stop (end_with_environment, on the JavaScript thread; stopped() on the
// body's side). The body holds it until it ends.
class ConnectUnderWay final : public EndsWithEnvironment {
 public:
  ConnectUnderWay() {
    auto [tx, rx] = kv::rt::oneshot<StartAbandoned>();
    stop_ = std::move(tx);
    stopped_ = std::move(rx);
  }
  // The environment's cleanup holds the value while it calls this: nothing else touches
  // the sender.
  void end_with_environment() noexcept override { (void)stop_.send(StartAbandoned{}); }
  // Ends once the environment has ended. Runtime task; one waiter at a time.
  asio::awaitable<void> stopped() { co_await stopped_.recv(); }

 private:
  kv::rt::OneshotSender<StartAbandoned> stop_;
  kv::rt::OneshotReceiver<StartAbandoned> stopped_;
};

asio::awaitable<SshClientValue> connect_session(transport::SshTransportValue transport, ClientOptions options,
                                                std::optional<std::uint32_t> timeout_seconds,
                                                std::shared_ptr<kv::ssh::Handler> handler,
                                                kv::rt::OneshotSender<StartAbandoned> abandoned,
                                                std::shared_ptr<ConnectUnderWay> under_way,
                                                transport::SshTransport::Turn turn);

}  // namespace kelvane
