// The calls of Handles and Channels, on the session's thread: each hands its command to
// the engine and waits for the answer the engine gives it.
#include "ssh/channel.hpp"
#include "ssh/detail/session_driver.hpp"
#include "ssh/error.hpp"

namespace kv::ssh::detail {

asio::awaitable<std::optional<AuthReply>> SessionDriver::authenticate(AuthKind kind, crypto::SecretBytes message) {
  require_open();
  SessionEngine::AuthRequest request;
  step([&] { request = engine_.authenticate(kind, std::move(message)); });
  if (request.how == UserauthEngine::Submitted::AlreadyAuthenticated) throw Error(ErrorCode::AlreadyAuthenticated);
  if (request.how == UserauthEngine::Submitted::Discarded) co_return std::nullopt;
  co_return co_await request.reply.recv();
}

asio::awaitable<std::optional<std::vector<std::string>>> SessionDriver::server_sig_algs() {
  require_open();
  auto reply = engine_.server_sig_algs(Clock::now());
  deadlines_moved();
  co_return co_await reply.recv();
}

asio::awaitable<Channel> SessionDriver::open_channel(std::shared_ptr<SessionLink> link, std::string type,
                                                     std::vector<std::uint8_t> type_data) {
  require_open();
  // While the answers to an information request are due, the session takes nothing
  // else from its callers.
  if (engine_.answers_due()) throw Error::disconnect();
  SessionEngine::OpenedChannel opened;
  try {
    step([&] { opened = engine_.open_channel(type, type_data); });
  } catch (const Error& e) {
    if (e.code() == ErrorCode::MessageTooLarge) throw;
    throw Error::disconnect();  // the session ended (NotAuthenticated, say)
  }
  auto result = co_await opened.result.recv();
  if (!result) throw Error::disconnect();
  if (!result->confirmed) throw Error::channel_open_failure(result->reason, result->description);
  co_return Channel(opened.id, std::move(link), std::move(opened.endpoint), std::move(opened.messages));
}

asio::awaitable<std::optional<GlobalReply>> SessionDriver::forward(bool cancel, std::string address,
                                                                   std::uint32_t port) {
  require_open();
  if (engine_.answers_due()) co_return std::nullopt;
  rt::LocalOneshotReceiver<GlobalReply> reply;
  try {
    step([&] { reply = engine_.forward(cancel, address, port); });
  } catch (const Error& e) {
    if (e.code() == ErrorCode::MessageTooLarge) throw;
    co_return std::nullopt;
  }
  co_return co_await reply.recv();
}

void SessionDriver::disconnect(std::uint32_t reason, std::string_view description, std::string_view language_tag) {
  require_open();
  // Whatever waits (the answers to an information request among it), the session ends
  // now; the transport can always say so.
  step([&] { engine_.disconnect(reason, description, language_tag); });
  end(nullptr);
}

void SessionDriver::channel_request(ChannelId id, std::string_view name, bool want_reply,
                                    std::span<const std::uint8_t> fields) {
  require_open();
  step([&] { engine_.channel_request(id, name, want_reply, fields); });
}

void SessionDriver::channel_eof(ChannelId id) {
  require_open();
  step([&] { engine_.channel_eof(id); });
}

void SessionDriver::channel_close(ChannelId id) {
  require_open();
  step([&] { engine_.channel_close(id); });
}

asio::awaitable<std::size_t> SessionDriver::channel_data(ChannelEndpoint& endpoint, std::span<const std::uint8_t> data,
                                                         bool all, std::size_t step_size) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    require_open();
    if (engine_.output_backlogged()) {
      // Far behind on the wire (or a key exchange holds the data back): wait for the
      // writer rather than pile up more.
      if (sent > 0 && !all) break;
      engine_.wait_for_room(endpoint.id);
      co_await endpoint.wake.wait();
      continue;
    }
    std::optional<std::size_t> n;
    const std::size_t upto = step_size ? std::min(data.size(), (sent / step_size + 1) * step_size) : data.size();
    step([&] { n = engine_.channel_data(endpoint.id, data.subspan(sent, upto - sent), Clock::now()); });
    if (!n) throw Error::send_error();
    if (*n == 0) {
      if (sent > 0 && !all) break;
      co_await endpoint.wake.wait();
      continue;
    }
    sent += *n;
  }
  co_return sent;
}

void SessionDriver::channel_released(ChannelId id) {
  if (ending_) return;
  engine_.channel_released(id);
}

void SessionDriver::links_gone() {
  // Every Handle and Channel is gone: the session ends without sending anything.
  if (engine_.answers_due()) {
    end(std::make_exception_ptr(Error::recv_error()));
  } else {
    end(nullptr);
  }
}

}  // namespace kv::ssh::detail
