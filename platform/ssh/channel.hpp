// A channel of a session (RFC 4254), as the client holds it: its local id, its incoming
// message queue, and the messages it sends. Requests, data, EOF and CLOSE go straight
// into the session's connection engine; they fail with Error SendError once the session
// has ended. Dropping a Channel sends nothing: its queue closes and the session drops
// later messages for it.
//
// A channel lives on its session's executor (executor()). Its methods may be awaited
// from any runtime task: one awaited elsewhere hops to the session's executor and back;
// one awaited there is a plain call. Move-only; one method at a time.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "runtime/local_queue.hpp"
#include "ssh/channel_msg.hpp"

namespace kv::ssh {

namespace detail {
struct SessionLink;
struct ChannelEndpoint;
}  // namespace detail

class ChannelStream;

class Channel {
 public:
  // An empty channel (no session): every call fails with SendError.
  Channel() = default;
  Channel(Channel&&) noexcept;
  Channel& operator=(Channel&&) noexcept;
  ~Channel();

  ChannelId id() const { return id_; }
  // The session's executor.
  const asio::any_io_executor& executor() const;

  // The incoming queue: the server's messages on this channel, in order. It ends when the
  // server's CLOSE has been queued, or when the session ends. It holds at most
  // Config::channel_buffer_size messages; the session waits while it is full.
  // On the session's executor only.
  rt::LocalQueueReceiver<ChannelMsg>& messages() { return rx_; }
  // The next message, or nullopt at the end of the queue.
  asio::awaitable<std::optional<ChannelMsg>> wait();
  // From now on the channel's messages are dropped as they arrive (and those queued
  // now): for a holder that takes its traffic from the session's events, so that the
  // channel's queue can never hold the session up.
  asio::awaitable<void> discard();

  // "pty-req": no terminal modes unless given (encoded modes, without the final 0).
  asio::awaitable<void> request_pty(bool want_reply, std::string_view term, std::uint32_t col_width,
                                    std::uint32_t row_height, std::uint32_t pix_width, std::uint32_t pix_height,
                                    std::span<const std::uint8_t> terminal_modes = {});
  asio::awaitable<void> request_shell(bool want_reply);
  asio::awaitable<void> exec(bool want_reply, std::span<const std::uint8_t> command);
  asio::awaitable<void> exec(bool want_reply, std::string_view command);
  asio::awaitable<void> request_x11(bool want_reply, bool single_connection, std::string_view auth_protocol,
                                    std::string_view auth_cookie, std::uint32_t screen_number);
  // "auth-agent-req@openssh.com".
  asio::awaitable<void> agent_forward(bool want_reply);
  // "window-change" (never asks for a reply).
  asio::awaitable<void> window_change(std::uint32_t col_width, std::uint32_t row_height, std::uint32_t pix_width,
                                      std::uint32_t pix_height);
  asio::awaitable<void> request_subsystem(bool want_reply, std::string_view name);

  // Sends all of `data` as channel data messages, each at most the smallest of: the
  // bytes left, the server's window, the server's maximum packet size (and 32768).
  // With a `step`, the bytes go in steps of that many: no message crosses a multiple of
  // `step` from the start of `data`, so each is at most `step` bytes.
  // Waits while the window is 0. Throws Error SendError when the session has ended or
  // the channel was closed (by either side) or got our EOF. A request too large for
  // one packet throws MessageTooLarge and sends nothing.
  asio::awaitable<void> data(std::span<const std::uint8_t> data, std::size_t step = 0);
  asio::awaitable<void> eof();
  asio::awaitable<void> close();

  // The byte-stream view of this channel (see channel_stream.hpp).
  std::unique_ptr<ChannelStream> into_stream() &&;

  // Internal: made by the session library.
  Channel(ChannelId id, std::shared_ptr<detail::SessionLink> link, std::shared_ptr<detail::ChannelEndpoint> endpoint,
          rt::LocalQueueReceiver<ChannelMsg> rx);

 private:
  friend class ChannelStream;
  asio::awaitable<void> request(std::string_view name, bool want_reply, std::span<const std::uint8_t> fields);
  void release();

  ChannelId id_ = 0;
  std::shared_ptr<detail::SessionLink> link_;
  std::shared_ptr<detail::ChannelEndpoint> endpoint_;
  rt::LocalQueueReceiver<ChannelMsg> rx_;
};

}  // namespace kv::ssh
