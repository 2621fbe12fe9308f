/*
 * Runs the channel-opening, port-forward and disconnect requests of one client. Every request but
 * disconnect waits for the client's lock with its turn, then calls the session handle obtained
 * under that guard. The lock is therefore held until the handle's call returns. Each opened
 * channel is wrapped by make_new_channel into the value JavaScript receives, while disconnect goes
 * straight to SshClient::disconnect without a guard.
 */
#include "kelvane/client/client_channels.hpp"

#include <utility>

namespace kelvane {
asio::awaitable<channel::NewSshChannelValue> channel_open_session(SshClientValue client, SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  // The guard stays alive across this await, so no other call reaches the handle until the server
  // confirms or refuses the channel.
  auto channel = co_await client->handle(guard).channel_open_session();
  co_return channel::make_new_channel(std::move(channel));
}

asio::awaitable<channel::NewSshChannelValue> channel_open_direct_tcpip(SshClientValue client, std::string host,
                                                                       std::uint32_t port,
                                                                       std::string originator_address,
                                                                       std::uint32_t originator_port,
                                                                       SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  auto channel = co_await client->handle(guard).channel_open_direct_tcpip(
      std::move(host), port, std::move(originator_address), originator_port);
  co_return channel::make_new_channel(std::move(channel));
}

asio::awaitable<std::uint32_t> tcpip_forward(SshClientValue client, std::string address, std::uint32_t port,
                                             SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  // The reply's port is returned as it comes, so a request for port 0 yields the port the server
  // picked.
  co_return co_await client->handle(guard).tcpip_forward(std::move(address), port);
}

asio::awaitable<void> cancel_tcpip_forward(SshClientValue client, std::string address, std::uint32_t port,
                                           SshClient::Turn turn) {
  auto guard = co_await client->lock(std::move(turn));
  co_await client->handle(guard).cancel_tcpip_forward(std::move(address), port);
}

// Taking no lock lets disconnect run while another call holds the lock waiting for the server;
// that call then fails with "Disconnect".
asio::awaitable<void> disconnect(SshClientValue client) { co_await client->disconnect(); }

}  // namespace kelvane
