#include "kelvane/client/client_handler_js.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <variant>

#include "kelvane/channel/classes.hpp"
#include "kelvane/key/classes.hpp"
#include "ssh/channel.hpp"

namespace kelvane {
namespace {

using namespace asio::experimental::awaitable_operators;

// The bytes for JavaScript: in their block where they have one (no copy), else a copy.
kv::rt::SharedBytes held(std::span<const std::uint8_t> data, const kv::rt::BlockRef& block) {
  return block ? kv::rt::SharedBytes(block, data) : kv::rt::SharedBytes::copy(data);
}

Instance<channel::NewSshChannelValue> new_channel(kv::ssh::Channel channel) {
  return instance(channel::classes::NewSshChannel, channel::make_new_channel(std::move(channel)));
}

// The callback's answer, its failure as a value: racing it must end when it fails too.
struct Answer {
  bool accepted = false;
  std::optional<NodeError> failure;
};
asio::awaitable<Answer> ask(const js::AwaitedBoolCallback<key::SshPublicKey>& callback, key::SshPublicKey key) {
  Answer answer;
  try {
    answer.accepted = co_await callback.call(instance(key::classes::SshPublicKey, std::move(key)));
  } catch (NodeError& e) {
    answer.failure.emplace(std::move(e));
  }
  co_return answer;
}

// Ends when connect has given up on the start (or is gone, which it only is once the
// start has ended).
asio::awaitable<void> start_abandoned(kv::rt::OneshotReceiver<StartAbandoned>& abandoned) { co_await abandoned.recv(); }

}  // namespace

asio::awaitable<bool> ClientHandler::check_server_key(const kv::keys::PublicKey& server_key) {
  // The key as the connection gave it, with an empty comment.
  key::SshPublicKey value{kv::keys::PublicKey(server_key.key_data())};
  // The session task runs on a strand, where racing these waits is safe.
  auto answer = co_await (ask(cb_.server_key, std::move(value)) || start_abandoned(abandoned_));
  if (answer.index() == 1) throw AddonError(NodeError(Status::GenericFailure, "Connection timeout"));
  auto& reply = std::get<0>(answer);
  // What the callback threw or rejected with comes back from connect unchanged, even
  // when it is not an Error.
  if (reply.failure) throw AddonError(std::move(reply.failure->keep_value()));
  co_return reply.accepted;
}

void ClientHandler::channel_data(kv::ssh::ChannelId id, std::span<const std::uint8_t> data,
                                 const kv::rt::BlockRef& block) {
  cb_.data.call(id, held(data, block));
}

void ClientHandler::channel_extended_data(kv::ssh::ChannelId id, std::uint32_t code, std::span<const std::uint8_t> data,
                                          const kv::rt::BlockRef& block) {
  cb_.extended_data.call(id, code, held(data, block));
}

void ClientHandler::channel_eof(kv::ssh::ChannelId id) { cb_.eof.call(id); }

void ClientHandler::channel_close(kv::ssh::ChannelId id) { cb_.close.call(id); }

void ClientHandler::disconnected(const kv::ssh::SessionEnd& end) {
  // A received disconnect (or any end without a failure) is null: its texts are dropped.
  if (!end.failed()) return cb_.disconnected.call(std::nullopt);
  cb_.disconnected.call(error_from_exception(end.failure));
}

void ClientHandler::x11_channel_opened(kv::ssh::Channel channel, std::string originator_address,
                                       std::uint32_t originator_port) {
  cb_.x11.call(new_channel(std::move(channel)), std::move(originator_address), originator_port);
}

void ClientHandler::forwarded_tcpip_channel_opened(kv::ssh::Channel channel, std::string connected_address,
                                                   std::uint32_t connected_port, std::string originator_address,
                                                   std::uint32_t originator_port) {
  cb_.tcpip.call(new_channel(std::move(channel)), std::move(connected_address), connected_port,
                 std::move(originator_address), originator_port);
}

void ClientHandler::agent_channel_opened(kv::ssh::Channel channel) { cb_.agent.call(new_channel(std::move(channel))); }

void ClientHandler::auth_banner(std::string_view banner) { cb_.banner.call(std::string(banner)); }

bool ClientHandler::pause_reading(std::function<void()> resume) {
  return cb_.queue && cb_.queue->pause(std::move(resume));
}

std::string ClientHandler::render_failure(const std::exception_ptr& failure) const { return failure_debug(failure); }

}  // namespace kelvane
