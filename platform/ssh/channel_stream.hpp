// The byte-stream view of a channel: reads give the channel's ordinary data in order
// (extended data and the other messages are skipped), and 0 at the server's EOF or CLOSE
// or the end of the session; read_all() has the session hand each data message's bytes
// to its sink as they arrive, without a copy and without the queue; writes send channel data within the server's
// window; shutdown() sends EOF. Releasing the stream sends CLOSE for the channel (from the session's executor, so it
// may be released on any thread). Its executor is its session's: whatever runs over it (an SFTP session, a nested SSH
// session) runs there too. One read and one write may run at once, each from one task
// at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "ssh/channel.hpp"
#include "stream/byte_stream.hpp"

namespace kv::ssh {

class ChannelStream final : public stream::ByteStream {
 public:
  explicit ChannelStream(Channel channel);
  ~ChannelStream() override;

  ChannelId id() const { return channel_.id(); }

  asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buf) override;
  asio::awaitable<void> read_all(Sink sink) override;
  // Sends as much of `buf` as the window takes at once (waiting while it is 0).
  // A channel that can take no more data fails with an I/O error of kind BrokenPipe.
  asio::awaitable<std::size_t> write_some(std::span<const std::uint8_t> buf) override;
  asio::awaitable<void> shutdown() override;
  bool prefers_vectored_writes() const override { return false; }
  asio::any_io_executor executor() const override { return channel_.executor(); }

 private:
  asio::awaitable<std::size_t> read_here(std::span<std::uint8_t> buf);
  asio::awaitable<void> read_all_here(Sink sink);
  // Waits for the next data message into pending_; false at the end of the data.
  asio::awaitable<bool> fill();
  asio::awaitable<std::size_t> write_here(std::span<const std::uint8_t> buf);

  Channel channel_;
  std::vector<std::uint8_t> pending_;  // data received but not yet read
  std::size_t pending_pos_ = 0;
  bool at_end_ = false;
};

}  // namespace kv::ssh
