// The native bodies of the SshTransport factories: each makes a TransportStream, or
// fails as JavaScript is to see it:
//   NodeError (GenericFailure) with the I/O error's display text, for the socket and
//     command factories and for reaching an HTTP proxy;
//   the HTTP client's HttpError (AddonError Http), for the CONNECT exchange;
//   the SOCKS client's SocksError (AddonError Socks), for everything of newSocksProxy.
// Each runs on a runtime task; name lookups go to the runtime's blocking pool.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/transport/transport_stream.hpp"

namespace kelvane::transport {

// A literal "ip:port" / "[ipv6]:port" is used as is; anything else is "host:port",
// looked up. The addresses are tried in order; TCP_NODELAY is set on the socket.
asio::awaitable<std::unique_ptr<TransportStream>> open_socket(std::string address);

// Starts `command` with `args` (see ChildProcess::spawn). Blocks the calling worker for
// the duration of posix_spawnp.
std::unique_ptr<TransportStream> open_command(const std::string& command, const std::vector<std::string>& args);

// Connects to the proxy (an IP literal, else looked up; tried in order; TCP_NODELAY),
// then runs the CONNECT exchange for target_host:target_port. Bytes the proxy sent
// after its header are the stream's first bytes.
asio::awaitable<std::unique_ptr<TransportStream>> open_http_proxy(std::string proxy_host, std::uint16_t proxy_port,
                                                                  std::string target_host, std::uint16_t target_port);

// Checks the target, resolves the proxy, connects to its first address only, and runs
// the SOCKS5 handshake. No TCP_NODELAY on this socket.
asio::awaitable<std::unique_ptr<TransportStream>> open_socks_proxy(std::string proxy_host, std::uint16_t proxy_port,
                                                                   std::string target_host, std::uint16_t target_port);

}  // namespace kelvane::transport
