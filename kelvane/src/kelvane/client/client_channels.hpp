// The bodies of SshClient.channelOpenSession, channelOpenDirectTcpip, tcpipForward,
// cancelTcpipForward and disconnect. Each but disconnect follows the client's lock rule
// (client.hpp): a channel open holds the lock until the server confirms or refuses, a
// forward request until the server's reply. disconnect takes no lock: it ends the
// session at once, and a call waiting for the server's answer gets "Disconnect".
//
// Failures are AddonError Ssh: "SendError" (session ended before the request),
// "ChannelOpenFailure(<reason>)" (the server refused the channel), "RequestDenied" (the
// server refused the forward), "Disconnect" (the session ended or dropped the request
// before an answer; also a channel open before authentication, which ends the session).
// Run on runtime tasks.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "kelvane/channel/new_channel.hpp"
#include "kelvane/client/client.hpp"

namespace kelvane {

asio::awaitable<channel::NewSshChannelValue> channel_open_session(SshClientValue client, SshClient::Turn turn = {});

asio::awaitable<channel::NewSshChannelValue> channel_open_direct_tcpip(SshClientValue client, std::string host,
                                                                       std::uint32_t port,
                                                                       std::string originator_address,
                                                                       std::uint32_t originator_port,
                                                                       SshClient::Turn turn = {});

// The port of the server's reply (the one it allocated when `port` was 0), or 0 when the
// reply carries none.
asio::awaitable<std::uint32_t> tcpip_forward(SshClientValue client, std::string address, std::uint32_t port,
                                             SshClient::Turn turn = {});

asio::awaitable<void> cancel_tcpip_forward(SshClientValue client, std::string address, std::uint32_t port,
                                           SshClient::Turn turn = {});

// Queues the DISCONNECT (reason 11, by application, empty description and language tag)
// and returns; the session sends it and ends (SshClient::disconnect).
asio::awaitable<void> disconnect(SshClientValue client);

}  // namespace kelvane
