#include "ssh/channel_stream.hpp"

#include <cstring>

#include "runtime/on_executor.hpp"
#include "ssh/detail/link.hpp"
#include "ssh/error.hpp"

namespace kv::ssh {

ChannelStream::ChannelStream(Channel channel) : channel_(std::move(channel)) {}

ChannelStream::~ChannelStream() {
  if (!channel_.link_) return;
  auto core = channel_.link_->core;
  const ChannelId id = channel_.id();
  // A session that has ended has nothing left to close.
  core->run_on_session([core, id] {
    try {
      core->channel_close(id);
    } catch (const Error&) {
    }
  });
}

asio::awaitable<std::size_t> ChannelStream::read_some(std::span<std::uint8_t> buf) {
  if (buf.empty() || !channel_.link_) co_return 0;
  co_return co_await rt::on_executor(channel_.executor(), read_here(buf));
}

asio::awaitable<bool> ChannelStream::fill() {
  while (pending_pos_ == pending_.size()) {
    if (at_end_) co_return false;
    auto message = co_await channel_.rx_.recv();
    if (!message) {
      at_end_ = true;
      co_return false;
    }
    if (auto* data = std::get_if<msg::Data>(&*message)) {
      pending_ = std::move(data->data);
      pending_pos_ = 0;
    } else if (std::holds_alternative<msg::Eof>(*message) || std::holds_alternative<msg::Close>(*message)) {
      at_end_ = true;
      co_return false;
    }
    // Extended data, replies and the other notices are not part of the stream.
  }
  co_return true;
}

asio::awaitable<std::size_t> ChannelStream::read_here(std::span<std::uint8_t> buf) {
  if (!co_await fill()) co_return 0;
  const std::size_t n = std::min(buf.size(), pending_.size() - pending_pos_);
  std::memcpy(buf.data(), pending_.data() + pending_pos_, n);
  pending_pos_ += n;
  if (pending_pos_ == pending_.size()) {
    pending_.clear();
    pending_pos_ = 0;
  }
  co_return n;
}

asio::awaitable<void> ChannelStream::read_all(Sink sink) {
  if (!channel_.link_) co_return;
  co_await rt::on_executor(channel_.executor(), read_all_here(std::move(sink)));
}

asio::awaitable<void> ChannelStream::read_all_here(Sink sink) {
  // First what earlier reads left and what is queued, in order; from then on the session
  // hands the data over as it arrives, and the queue only brings the end.
  if (pending_pos_ < pending_.size()) sink(std::span<const std::uint8_t>(pending_).subspan(pending_pos_));
  pending_.clear();
  pending_pos_ = 0;
  while (!at_end_) {
    bool ended = false;
    auto message = channel_.rx_.try_recv(&ended);
    if (!message) {
      at_end_ = ended;
      break;
    }
    if (auto* data = std::get_if<msg::Data>(&*message)) {
      sink(data->data);
    } else if (std::holds_alternative<msg::Eof>(*message) || std::holds_alternative<msg::Close>(*message)) {
      at_end_ = true;
    }
  }
  if (at_end_) co_return;
  auto& endpoint = *channel_.endpoint_;
  endpoint.data_sink = std::move(sink);
  struct Unset {
    detail::ChannelEndpoint& endpoint;
    ~Unset() { endpoint.data_sink = nullptr; }
  } unset{endpoint};
  while (!at_end_) {
    auto message = co_await channel_.rx_.recv();
    at_end_ = !message || std::holds_alternative<msg::Eof>(*message) || std::holds_alternative<msg::Close>(*message);
    // Extended data, replies and the other notices are not part of the stream.
  }
}

asio::awaitable<std::size_t> ChannelStream::write_some(std::span<const std::uint8_t> buf) {
  if (buf.empty()) co_return 0;
  if (!channel_.link_) throw stream::StreamError(err::IoError::of_kind(err::ErrorKind::BrokenPipe));
  co_return co_await rt::on_executor(channel_.executor(), write_here(buf));
}

asio::awaitable<std::size_t> ChannelStream::write_here(std::span<const std::uint8_t> buf) {
  try {
    co_return co_await channel_.link_->core->channel_data(*channel_.endpoint_, buf, false);
  } catch (const Error&) {
    throw stream::StreamError(err::IoError::of_kind(err::ErrorKind::BrokenPipe));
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
