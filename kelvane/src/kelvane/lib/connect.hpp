// The body of connect: from an SshTransport to a running SSH session whose first key
// exchange is done. It logs "kelvane connecting to <transport>", builds the client
// configuration, takes the transport's stream (once: "Transport already used"), and
// runs the session start over it, under a deadline when one is given ("Connection
// timeout"). The deadline starts after the stream is taken and covers the
// identification exchange and the first key exchange, including the host-key check.
//
// When connect gives up on a start at its deadline it sends on `abandoned`, so that a
// host-key check still waiting for JavaScript stops waiting and the abandoned session
// ends instead of holding its callbacks.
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

#include "kelvane/lib/client.hpp"
#include "kelvane/lib/client_config.hpp"
#include "kelvane/transport/ssh_transport.hpp"
#include "runtime/oneshot.hpp"
#include "ssh/handler.hpp"

namespace kelvane {

using StartAbandoned = std::monostate;

asio::awaitable<SshClientValue> connect_session(transport::SshTransportValue transport, ClientOptions options,
                                                std::optional<std::uint32_t> timeout_seconds,
                                                std::shared_ptr<kv::ssh::Handler> handler,
                                                kv::rt::OneshotSender<StartAbandoned> abandoned);

}  // namespace kelvane
