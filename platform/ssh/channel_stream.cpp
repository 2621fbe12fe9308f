#include "ssh/channel_stream.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <cstring>

#include "ssh/connection.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"

namespace kv::ssh {

ChannelStream::ChannelStream(Channel channel) : channel_(std::move(channel)) {}

ChannelStream::~ChannelStream() {
  auto link = channel_.link_;
  // A session that has ended (its runtime may be gone too) has nothing left to close.
  if (!link || link->commands.is_closed()) return;
  const ChannelId id = channel_.id();
  // The release may happen on any thread (a JavaScript finalizer, say): the CLOSE goes
  // through a task on the runtime.
  asio::co_spawn(
      link->executor,
      [link, id]() -> asio::awaitable<void> {
        detail::Command command{detail::ChannelCommand{id, kMsgChannelClose, {}}};
        co_await detail::submit(link.get(), std::move(command));
      },
      asio::detached);
}

asio::awaitable<std::size_t> ChannelStream::read_some(std::span<std::uint8_t> buf) {
  if (buf.empty()) co_return 0;
  while (pending_pos_ == pending_.size()) {
    if (at_end_) co_return 0;
    auto message = co_await channel_.rx_.recv();
    if (!message) {
      at_end_ = true;
      co_return 0;
    }
    if (auto* data = std::get_if<msg::Data>(&*message)) {
      pending_ = std::move(data->data);
      pending_pos_ = 0;
    } else if (std::holds_alternative<msg::Eof>(*message) || std::holds_alternative<msg::Close>(*message)) {
      at_end_ = true;
      co_return 0;
    }
    // Extended data, replies and the other notices are not part of the stream.
  }
  const std::size_t n = std::min(buf.size(), pending_.size() - pending_pos_);
  std::memcpy(buf.data(), pending_.data() + pending_pos_, n);
  pending_pos_ += n;
  co_return n;
}

asio::awaitable<std::size_t> ChannelStream::write_some(std::span<const std::uint8_t> buf) {
  if (buf.empty()) co_return 0;
  try {
    co_return co_await detail::write_channel_data(*channel_.link_, *channel_.state_, channel_.id(), buf, false);
  } catch (const Error&) {
    throw StreamError(err::IoError::of_kind(err::ErrorKind::BrokenPipe));
  }
}

asio::awaitable<void> ChannelStream::shutdown() {
  // A channel or session that is already gone has nothing left to end.
  try {
    co_await channel_.eof();
  } catch (const Error&) {
  }
}

}  // namespace kv::ssh
